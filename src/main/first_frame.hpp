#pragma once

#include <chrono>

#include "log/log.hpp"

namespace qor::shell {

// Logs, once, how long the process took to show its first frame; the
// start-up benchmark waits for this line.
class FirstFrameLog {
public:
    explicit FirstFrameLog(std::chrono::steady_clock::time_point started) : started_(started) {}

    void frame_shown() {
        if (shown_) return;
        shown_ = true;
        log::info(log::target::kRoot, "First frame shown {} ms after start",
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
                      .count());
    }

private:
    std::chrono::steady_clock::time_point started_;
    bool shown_ = false;
};

}  // namespace qor::shell

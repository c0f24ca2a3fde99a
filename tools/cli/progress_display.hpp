#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace qor::cli {

// Shows a long job's progress on standard error: on a terminal one bar that
// redraws itself in place, otherwise a plain line whenever the step changes
// (at most one a second while the text only counts up).
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool terminal, std::FILE* stream = stderr) : terminal_(terminal), stream_(stream) {}
    ~ProgressDisplay() { finish(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(std::string_view status, float fraction);
    // Ends the bar's line, so what is printed next starts on its own.
    void finish();

    // "[#########-----------]  45%": 30 cells.
    static std::string bar(float fraction);

private:
    bool terminal_;
    std::FILE* stream_;
    bool bar_open_ = false;
    std::string last_status_;
    std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace qor::cli

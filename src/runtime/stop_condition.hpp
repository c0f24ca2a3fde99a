#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

namespace qor::runtime {

// When a piece of work is to end: the runtime's stop request (the launcher
// closing) and, for work the player can pause or that is abandoned, a flag
// beside it. One vocabulary for transfers, workers, extraction, hashing and
// the video player. Copies are cheap and may be used from any thread.
class StopCondition {
public:
    StopCondition() = default;
    // From a runtime task's token alone (shutdown only).
    StopCondition(std::stop_token token) : token_(std::move(token)) {}  // NOLINT: a token is a stop condition
    StopCondition(std::stop_token token, std::shared_ptr<const std::atomic<bool>> flag)
        : token_(std::move(token)), flag_(std::move(flag)) {}

    // True once either the token or the flag asks the work to end.
    bool stop_requested() const { return token_.stop_requested() || flag_set(); }
    // True only when the runtime is shutting down (not for a pause).
    bool closing() const { return token_.stop_requested(); }
    bool flag_set() const { return flag_ && flag_->load(); }
    const std::stop_token& token() const { return token_; }

    // Sleeps for `duration` in short naps that look at the condition (no stop
    // callbacks: with libstdc++ 12 where there is no futex, the end of one
    // that another thread still runs can wait forever). False when the
    // condition turned true first; a stop is seen within 20 ms.
    bool sleep_for(std::chrono::milliseconds duration) const;

private:
    std::stop_token token_;
    std::shared_ptr<const std::atomic<bool>> flag_;
};

}  // namespace qor::runtime

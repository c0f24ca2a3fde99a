#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qor::runtime {

// How often a wait looks at its stop flags. Waits poll rather than register
// stop callbacks: with libstdc++ 12 where there is no futex (Windows), the
// end of a stop callback that another thread still runs can wait forever.
inline constexpr std::chrono::milliseconds kStopLookInterval{20};

// Waits on `cv` (with `lock` held) until `ready()`, until `stopped()` turns
// true or until `limit` has passed; true when ready.
template <typename Ready, typename Stopped>
bool wait_unless_stopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready,
                         Stopped stopped,
                         std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max()) {
    const auto start = std::chrono::steady_clock::now();
    while (!ready()) {
        if (stopped()) return false;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= limit) return false;
        cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(limit - waited, kStopLookInterval));
    }
    return true;
}

}  // namespace qor::runtime

/*
 * Implements StopCondition's sleep as a series of short naps, so a stop request is noticed between
 * naps.
 */
#include "runtime/stop_condition.hpp"

#include <algorithm>
#include <thread>

#include "runtime/stoppable_wait.hpp"

namespace qor::runtime {

bool StopCondition::sleep_for(std::chrono::milliseconds duration) const {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // Each nap lasts the time left or the look interval, whichever is shorter; 50 ms left
        // gives naps of 20, 20 and 10 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStopLookInterval));
    }
    return false;
}

}  // namespace qor::runtime

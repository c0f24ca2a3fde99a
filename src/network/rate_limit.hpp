#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qor::network {

// One download budget shared by every transfer holding it: a token bucket
// refilled at the limit's rate, holding at most an eighth of a second of it
// so the line sees a steady flow rather than bursts. A transfer takes the
// bytes it received (it may run into debt by one chunk) and waits while the
// bucket is in debt. The rate can change while transfers run; a change
// holds within a fraction of a second, because the bucket's debt is cut to
// what the new rate repays in an eighth of a second.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimit(std::uint64_t bytes_per_second = 0);

    // 0: no limit.
    void set_bytes_per_second(std::uint64_t bytes_per_second);
    std::uint64_t bytes_per_second() const;

    // Records bytes that arrived.
    void take(std::uint64_t bytes, Clock::time_point now = Clock::now());
    // How long a transfer should hold back before reading more: zero while
    // the bucket is not in debt (or there is no limit).
    std::chrono::nanoseconds wait(Clock::time_point now = Clock::now());

    // A receive buffer that keeps each chunk small against the rate, so a
    // low limit does not turn into long pauses between large chunks.
    std::size_t chunk_bytes() const;

private:
    void refill(Clock::time_point now);
    double capacity() const;

    mutable std::mutex mutex_;
    std::uint64_t rate_ = 0;
    double tokens_ = 0;
    Clock::time_point last_ = Clock::now();
};

}  // namespace qor::network

/*
 * Implements the shared token bucket under one mutex. take refills by the time elapsed and then
 * subtracts the bytes that arrived, wait turns any debt into a delay, and chunk_bytes sizes reads
 * to the rate.
 */
#include "network/rate_limit.hpp"

#include <algorithm>

namespace qor::network {
namespace {

// The smallest bucket, so a very low limit still moves whole packets.
constexpr double kMinCapacity = 16.0 * 1024;
constexpr std::size_t kMinChunk = 16 * 1024;
constexpr std::size_t kMaxChunk = 256 * 1024;

}  // namespace

// rate_ is declared before tokens_, so capacity() here already sees the new rate, and the bucket
// starts full.
RateLimit::RateLimit(std::uint64_t bytes_per_second) : rate_(bytes_per_second), tokens_(capacity()) {}

double RateLimit::capacity() const { return std::max(kMinCapacity, static_cast<double>(rate_) / 8.0); }

void RateLimit::refill(Clock::time_point now) {
    if (now > last_) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(capacity(), tokens_ + seconds * static_cast<double>(rate_));
        last_ = now;
    }
}

void RateLimit::set_bytes_per_second(std::uint64_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    refill(Clock::now());
    rate_ = bytes_per_second;
    // Debt run up at the old rate is repaid at the new one within an eighth of a second.
    tokens_ = std::clamp(tokens_, -capacity(), capacity());
}

std::uint64_t RateLimit::bytes_per_second() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

void RateLimit::take(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return;
    refill(now);
    tokens_ -= static_cast<double>(bytes);
}

std::chrono::nanoseconds RateLimit::wait(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return {};
    refill(now);
    if (tokens_ >= 0) return {};
    // The time to repay the debt at the current rate, plus one nanosecond so truncation never
    // leaves it just short: 50,000 bytes owed at 1,000,000 per second gives 50,000,001 ns.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(-tokens_ / static_cast<double>(rate_) * 1e9) + 1);
}

std::size_t RateLimit::chunk_bytes() const {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return kMaxChunk;
    // A thirty-second of a second's worth of bytes: 1,000,000 bytes per second gives 31,250, kept
    // between 16 and 256 KiB.
    return std::clamp<std::size_t>(static_cast<std::size_t>(rate_ / 32), kMinChunk, kMaxChunk);
}

}  // namespace qor::network

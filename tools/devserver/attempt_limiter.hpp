#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor::devserver {

// Failed sign-in attempts per key (a client address, an account name) in a
// sliding window. An attempt is counted from the moment it starts, so
// parallel guesses cannot slip past the limit together, and is forgiven
// once it turns out to have succeeded.
class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;

    AttemptLimiter(int max_attempts, std::chrono::seconds window);

    class Attempt {
    public:
        // Takes the attempt back: it did not fail.
        void forgive();

    private:
        friend class AttemptLimiter;
        Attempt(AttemptLimiter* owner, std::vector<std::string> keys, std::uint64_t id)
            : owner_(owner), keys_(std::move(keys)), id_(id) {}
        AttemptLimiter* owner_;
        std::vector<std::string> keys_;
        std::uint64_t id_;
    };

    // Counts an attempt against every key, or none at all when any key has
    // used up its attempts in the window.
    std::optional<Attempt> begin(std::vector<std::string> keys);

private:
    struct Entry {
        Clock::time_point at;
        std::uint64_t id;
    };
    void forget_expired(std::deque<Entry>& entries, Clock::time_point now) const;
    void forget_idle_keys(Clock::time_point now);

    int max_attempts_;
    std::chrono::seconds window_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Entry>> entries_;
    std::uint64_t next_id_ = 1;
    std::size_t keys_after_cleanup_ = 0;
};

}  // namespace qor::devserver

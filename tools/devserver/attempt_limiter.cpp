/*
 * Keeps a time-ordered queue of attempt stamps for each key, all under one mutex. begin() drops
 * stamps older than the window, refuses if any key is full, and otherwise stamps every key with
 * one shared id. The returned Attempt remembers its keys and id, so forgive() removes only its own
 * stamps; an attempt that is never forgiven stays counted until it ages out.
 */
#include "attempt_limiter.hpp"

#include <algorithm>

namespace qor::devserver {

AttemptLimiter::AttemptLimiter(int max_attempts, std::chrono::seconds window)
    : max_attempts_(std::max(1, max_attempts)), window_(window) {}

void AttemptLimiter::forget_expired(std::deque<Entry>& entries, Clock::time_point now) const {
    while (!entries.empty() && now - entries.front().at >= window_) entries.pop_front();
}

// Keys whose attempts have all expired are dropped once the table has
// doubled since the last sweep, so memory follows recent activity only.
void AttemptLimiter::forget_idle_keys(Clock::time_point now) {
    // Example: a sweep that leaves 700 keys sets the next sweep at 1400 keys. No sweep runs below
    // 1024 keys.
    if (entries_.size() < std::max<std::size_t>(1024, 2 * keys_after_cleanup_)) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
        forget_expired(it->second, now);
        it = it->second.empty() ? entries_.erase(it) : std::next(it);
    }
    keys_after_cleanup_ = entries_.size();
}

std::optional<AttemptLimiter::Attempt> AttemptLimiter::begin(std::vector<std::string> keys) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    forget_idle_keys(now);
    for (const auto& key : keys) {
        auto it = entries_.find(key);
        if (it == entries_.end()) continue;
        forget_expired(it->second, now);
        // Refusing here, before anything is pushed, keeps a refused call from counting against any
        // key.
        if (static_cast<int>(it->second.size()) >= max_attempts_) return std::nullopt;
    }
    const std::uint64_t id = next_id_++;
    for (const auto& key : keys) entries_[key].push_back({now, id});
    return Attempt(this, std::move(keys), id);
}

void AttemptLimiter::Attempt::forgive() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    for (const auto& key : keys_) {
        auto it = owner_->entries_.find(key);
        if (it == owner_->entries_.end()) continue;
        // Matching by id removes only this attempt's stamp and leaves parallel attempts on the
        // same key in place.
        std::erase_if(it->second, [&](const Entry& e) { return e.id == id_; });
        if (it->second.empty()) owner_->entries_.erase(it);
    }
    // Cleared so that a second forgive() does nothing.
    owner_ = nullptr;
}

}  // namespace qor::devserver

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <unordered_set>

namespace qor::devserver {

// Nonces of the request envelopes accepted so far, so that a captured
// envelope sent again is refused. Only envelopes that opened under the key
// are remembered, so strangers cannot push real ones out; the oldest are
// forgotten once `capacity` are held.
class ReplayWindow {
public:
    using Nonce = std::array<std::uint8_t, 12>;

    explicit ReplayWindow(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // True the first time a nonce is seen (and remembers it); false after.
    bool admit(std::span<const std::uint8_t, 12> nonce);

private:
    struct NonceHash {
        std::size_t operator()(const Nonce& n) const;
    };
    std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_set<Nonce, NonceHash> seen_;
    std::deque<Nonce> order_;  // oldest first
};

}  // namespace qor::devserver

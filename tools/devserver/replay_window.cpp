#include "replay_window.hpp"

#include <algorithm>
#include <cstring>

namespace qor::devserver {

std::size_t ReplayWindow::NonceHash::operator()(const Nonce& n) const {
    // Nonces are random bytes already; their first eight are a fine hash.
    std::uint64_t h = 0;
    std::memcpy(&h, n.data(), sizeof h);
    return static_cast<std::size_t>(h);
}

bool ReplayWindow::admit(std::span<const std::uint8_t, 12> nonce) {
    Nonce key;
    std::ranges::copy(nonce, key.begin());
    std::lock_guard lock(mutex_);
    if (!seen_.insert(key).second) return false;
    order_.push_back(key);
    if (order_.size() > capacity_) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

}  // namespace qor::devserver

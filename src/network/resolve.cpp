#include "network/resolve.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.hpp"

namespace qor::network {

std::vector<std::string> resolve_ipv4(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit,
                                      std::stop_token stop) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::vector<std::string>> addresses;
    };
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer, name = std::string(host), port] {
            auto found = platform::resolve_ipv4(name, port);
            std::lock_guard lock(answer->mutex);
            answer->addresses = std::move(found);
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};  // no thread to ask on: treat as a failed lookup
    }
    // Looks at the stop token every 20 ms rather than registering a stop
    // callback, whose end can hang under libstdc++ 12 without a futex.
    constexpr std::chrono::milliseconds kLookAgain{20};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(answer->mutex);
    while (!answer->addresses && !stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        answer->ready.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kLookAgain));
    }
    return answer->addresses.value_or(std::vector<std::string>{});
}

}  // namespace qor::network

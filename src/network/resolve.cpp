/*
 * Runs a blocking system lookup on a detached thread and waits for its result on a condition
 * variable, so the caller can stop waiting early.
 */
#include "network/resolve.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.hpp"
#include "runtime/stoppable_wait.hpp"

namespace qor::network {

std::vector<std::string> resolve_ipv4(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit,
                                      std::stop_token stop) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::vector<std::string>> addresses;
    };
    // Shared ownership keeps the answer alive for the detached thread after this function has
    // returned.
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
    std::unique_lock lock(answer->mutex);
    runtime::wait_unless_stopped(
        answer->ready, lock, [&] { return answer->addresses.has_value(); }, [&] { return stop.stop_requested(); },
        limit);
    // Read under the lock. The list is empty both when the lookup found nothing and when the wait
    // ended before the thread answered.
    return answer->addresses.value_or(std::vector<std::string>{});
}

}  // namespace qor::network

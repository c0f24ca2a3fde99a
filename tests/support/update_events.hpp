#pragma once

// Runs an updater job in the test's thread and collects every report it
// sent, in order.

#include <string>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "updater/events.hpp"

namespace qor::testing {

struct UpdateReports {
    std::vector<updater::UpdateEvent> events;

    template <typename T>
    std::vector<T> all() const {
        std::vector<T> found;
        for (const auto& e : events) {
            if (const auto* v = std::get_if<T>(&e)) found.push_back(*v);
        }
        return found;
    }
    const updater::UpdateEvent& last() const { return events.back(); }
    template <typename T>
    const T* last_as() const {
        return events.empty() ? nullptr : std::get_if<T>(&events.back());
    }
    // The text of the final UpdateFailed, or "" when the job did not fail.
    std::string failure() const {
        const auto* failed = last_as<updater::UpdateFailed>();
        return failed ? failed->error : std::string();
    }
};

template <typename Job>
UpdateReports collect_reports(Job&& job) {
    auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
    job(tx);
    UpdateReports reports;
    while (auto e = rx.try_recv()) reports.events.push_back(std::move(*e));
    return reports;
}

}  // namespace qor::testing

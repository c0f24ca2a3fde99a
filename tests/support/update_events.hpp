#pragma once

// Runs an updater job in the test's thread and collects every report it
// sent, in order, with its final report last. Texts are the Simplified
// Chinese ones, the launcher's original wording.

#include <expected>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "support/archive_words.hpp"
#include "texts/status_texts.hpp"
#include "updater/events.hpp"
#include "updater/flow.hpp"
#include "updater/report_text.hpp"

namespace qor::testing {

struct UpdateReports {
    std::vector<updater::UpdateEvent> events;

    // Every report of type T (a progress report or a final one), in order.
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> found;
        for (const auto& e : events) {
            if (const auto* v = as<T>(e)) found.push_back(*v);
        }
        return found;
    }
    template <typename T>
    const T* last_as() const {
        return events.empty() ? nullptr : as<T>(events.back());
    }
    // The text of the final UpdateFailed, or "" when the job did not fail.
    std::string failure() const {
        const auto* failed = last_as<updater::UpdateFailed>();
        return failed ? updater::failure_text(failed->failure, texts::kSimplifiedChineseStatus) : std::string();
    }
    // The status line of every progress report, in order.
    std::vector<std::string> statuses() const {
        std::vector<std::string> lines;
        for (const auto& e : events) {
            if (const auto* p = std::get_if<updater::Progress>(&e)) lines.push_back(text_of(p->step));
            if (const auto* p = std::get_if<updater::InstallProgress>(&e)) lines.push_back(text_of(p->step));
        }
        return lines;
    }
    static std::string text_of(const updater::Step& step) {
        return updater::step_text(step, texts::kSimplifiedChineseStatus);
    }

private:
    template <typename T>
    static const T* as(const updater::UpdateEvent& e) {
        if constexpr (std::is_constructible_v<updater::FinalReport, T> &&
                      !std::is_same_v<T, updater::Progress> && !std::is_same_v<T, updater::InstallProgress> &&
                      !std::is_same_v<T, updater::VersionChanged>) {
            const auto* final = std::get_if<updater::FinalReport>(&e);
            return final ? std::get_if<T>(final) : nullptr;
        } else {
            return std::get_if<T>(&e);
        }
    }
};

// A patch of the chain by its version alone, and a measured edge route.
inline documents::PatchItem patch_item(std::string version) {
    return {std::move(version), "http://127.0.0.1:1/p.zip", "", false, {}};
}
inline updater::Route route_at(std::string address) { return updater::Route{6, std::move(address), std::nullopt}; }

// A report as a job sends it: final reports inside their FinalReport.
template <typename T>
updater::UpdateEvent report(T value) {
    if constexpr (std::is_same_v<T, updater::Progress> || std::is_same_v<T, updater::InstallProgress> ||
                  std::is_same_v<T, updater::VersionChanged>) {
        return updater::UpdateEvent{std::move(value)};
    } else {
        return updater::UpdateEvent{updater::FinalReport{std::move(value)}};
    }
}

// Runs `job` to its end in this thread, as the job starter would.
template <typename Request>
UpdateReports run_to_end(updater::Job<Request> job, const Request& request, runtime::TaskRuntime& rt,
                         std::stop_token stop = {}) {
    auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
    if (updater::JobEnd end = job(request, updater::ProgressSender(tx), rt, stop)) {
        tx.send(updater::UpdateEvent{std::move(*end)});
    }
    UpdateReports reports;
    while (auto e = rx.try_recv()) reports.events.push_back(std::move(*e));
    return reports;
}

// What a progress sender sent, for code that reports without ending a job.
template <typename Body>
UpdateReports collect_progress(Body&& body) {
    auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
    body(updater::ProgressSender(tx));
    UpdateReports reports;
    while (auto e = rx.try_recv()) reports.events.push_back(std::move(*e));
    return reports;
}

}  // namespace qor::testing

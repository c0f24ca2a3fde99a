/*
 * Fakes the updater's job runner for window tests. Each request handed to start becomes one line
 * of text in started, naming the job kind and some of its inputs. The sender is never used and no
 * work runs. Full install and repair requests also leave their pause flag behind for the test.
 */
#pragma once

// Stands in for the updater's job runner in window tests: the launcher's own
// updater decides what starts, this remembers each job it was handed, with
// its inputs, and runs nothing.

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "updater/job_runner.hpp"
#include "updater/wording.hpp"

namespace qor::testing {

struct RecordingJobs : updater::JobRunner {
    // One entry per start call, in call order. For example, "patch_run 2" records a patch run with
    // two patches.
    std::vector<std::string> started;
    // Set only by full install and repair requests, and overwritten by the latest one. It shares
    // the request's atomic, so the test sees the same flag the job would.
    std::shared_ptr<std::atomic<bool>> pause_flag;

    void start(runtime::TaskRuntime&, updater::JobRequest request, updater::UpdateSender) override {
        // std::visit calls the lambda matching the request's alternative. All six return
        // std::string, so one string is pushed per call. Only the last two capture by reference,
        // because they also write pause_flag.
        started.push_back(std::visit(updater::Overloaded{
                                         [](const updater::VersionCheckRequest& r) {
                                             return "version_check " + r.update_api_url + " " + r.initial_game_version;
                                         },
                                         [](const updater::IntegrityCheckRequest& r) {
                                             return "integrity_check " + r.update_api_url + " " + r.installed_version;
                                         },
                                         [](const updater::PatchRunRequest& r) {
                                             return "patch_run " + std::to_string(r.patches.size());
                                         },
                                         [](const updater::InstallProbeRequest& r) {
                                             return "install_probe " + r.manifest_url;
                                         },
                                         [&](const updater::FullInstallRequest& r) {
                                             pause_flag = r.pause_flag;
                                             return "full_install " + r.manifest_url;
                                         },
                                         [&](const updater::RepairRequest& r) {
                                             pause_flag = r.pause_flag;
                                             return "repair " + r.manifest_url + " " + r.initial_game_version;
                                         },
                                     },
                                     request));
    }
};

}  // namespace qor::testing

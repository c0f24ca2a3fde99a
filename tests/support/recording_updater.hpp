/*
 * Fakes the app's updater jobs for window tests with one override per job kind. Each override
 * appends a line naming the job and some of its inputs to started. The sender and the task runtime
 * are never used.
 */
#pragma once

// Stands in for the updater's jobs in window tests: remembers which job was
// started, with its inputs, and runs nothing.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/updater_jobs.hpp"

namespace qor::testing {

struct RecordingUpdater : app::UpdaterJobs {
    std::vector<std::string> started;
    // Written only by full_install and repair, and replaced by the latest of them. It shares the
    // request's atomic flag with the test.
    std::shared_ptr<std::atomic<bool>> pause_flag;

    void version_check(runtime::TaskRuntime&, updater::VersionCheckRequest r, updater::UpdateSender) override {
        started.push_back("version_check " + r.update_api_url + " " + r.initial_game_version);
    }
    void integrity_check(runtime::TaskRuntime&, updater::IntegrityCheckRequest r, updater::UpdateSender) override {
        started.push_back("integrity_check " + r.update_api_url + " " + r.installed_version);
    }
    void patch_run(runtime::TaskRuntime&, updater::PatchRunRequest r, updater::UpdateSender) override {
        // Only the patch count is kept, so a run with three patches records "patch_run 3".
        started.push_back("patch_run " + std::to_string(r.patches.size()));
    }
    void install_probe(runtime::TaskRuntime&, updater::InstallProbeRequest r, updater::UpdateSender) override {
        started.push_back("install_probe " + r.manifest_url);
    }
    void full_install(runtime::TaskRuntime&, updater::FullInstallRequest r, updater::UpdateSender) override {
        started.push_back("full_install " + r.manifest_url);
        pause_flag = r.pause_flag;
    }
    void repair(runtime::TaskRuntime&, updater::RepairRequest r, updater::UpdateSender) override {
        started.push_back("repair " + r.manifest_url + " " + r.initial_game_version);
        pause_flag = r.pause_flag;
    }
};

}  // namespace qor::testing

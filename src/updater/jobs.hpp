#pragma once

// The updater's and installer's background jobs. Each reports its progress
// on `progress` and returns its one final report; a stop request ends it
// early with none. Start them through updater/flow.hpp's job starter.

#include <stop_token>

#include "runtime/task_runtime.hpp"
#include "updater/reports.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// Asks the update service for the newest version and the patches leading to it.
JobEnd run_version_check(const VersionCheckRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                         std::stop_token stop);

// Verifies the core files of an installed client that has nothing to patch.
JobEnd run_integrity_task(const IntegrityCheckRequest& request, const ProgressSender& progress,
                          runtime::TaskRuntime& rt, std::stop_token stop);

// Downloads and applies the pending patches in order, then verifies the core files.
JobEnd run_patch_update(const PatchRunRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop);

// Reads the client manifest and how much of the client is already on disk.
JobEnd run_install_probe(const InstallProbeRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                         std::stop_token stop);

// Downloads and installs the whole client, resuming what earlier runs left.
JobEnd run_full_install(const FullInstallRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop);

// Checks every file the client's archives name (ClientChecked), or with
// `repair` set brings back the damaged ones and checks the core files again
// (RepairFinished).
JobEnd run_client_repair(const RepairRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                         std::stop_token stop);

}  // namespace qor::updater

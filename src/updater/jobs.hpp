#pragma once

// The updater's and installer's background jobs. Each runs to its one final
// report on `tx` and returns; a stop request ends it early without one.

#include <stop_token>

#include "runtime/task_runtime.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// Asks the update service for the newest version and the patches leading to it.
void run_version_check(const VersionCheckRequest& request, const UpdateSender& tx, std::stop_token stop);

// Verifies the core files of an installed client that has nothing to patch.
void run_integrity_task(const IntegrityCheckRequest& request, const UpdateSender& tx, runtime::TaskRuntime& rt,
                        std::stop_token stop);

// Downloads and applies the pending patches in order, then verifies the core files.
void run_patch_update(const PatchRunRequest& request, const UpdateSender& tx, runtime::TaskRuntime& rt,
                      std::stop_token stop);

// Reads the client manifest and how much of the client is already on disk.
void run_install_probe(const InstallProbeRequest& request, const UpdateSender& tx, runtime::TaskRuntime& rt,
                       std::stop_token stop);

// Downloads and installs the whole client, resuming what earlier runs left.
void run_full_install(const FullInstallRequest& request, const UpdateSender& tx, runtime::TaskRuntime& rt,
                      std::stop_token stop);

}  // namespace qor::updater

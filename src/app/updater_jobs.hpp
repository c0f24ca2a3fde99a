#pragma once

#include <memory>

#include "runtime/task_runtime.hpp"
#include "updater/reports.hpp"
#include "updater/requests.hpp"

namespace qor::app {

// How the window starts the updater's and installer's jobs: detached on the
// task runtime, reporting on the update channel. Tests put a recorder here.
class UpdaterJobs {
public:
    virtual ~UpdaterJobs() = default;
    virtual void version_check(runtime::TaskRuntime& rt, updater::VersionCheckRequest request,
                               updater::UpdateSender tx) = 0;
    virtual void integrity_check(runtime::TaskRuntime& rt, updater::IntegrityCheckRequest request,
                                 updater::UpdateSender tx) = 0;
    virtual void patch_run(runtime::TaskRuntime& rt, updater::PatchRunRequest request, updater::UpdateSender tx) = 0;
    virtual void install_probe(runtime::TaskRuntime& rt, updater::InstallProbeRequest request,
                               updater::UpdateSender tx) = 0;
    virtual void full_install(runtime::TaskRuntime& rt, updater::FullInstallRequest request,
                              updater::UpdateSender tx) = 0;
    virtual void repair(runtime::TaskRuntime& rt, updater::RepairRequest request, updater::UpdateSender tx) = 0;
};

// The real jobs of src/updater.
std::shared_ptr<UpdaterJobs> runtime_updater_jobs();

}  // namespace qor::app

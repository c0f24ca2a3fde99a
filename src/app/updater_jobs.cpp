/*
 * Provides the real UpdaterJobs. Each of the six methods passes its request and report sender to
 * updater::start_job, together with the matching run function from the updater. The job therefore
 * runs on the task runtime and reports through tx. The class sits in an anonymous namespace and
 * can be reached only through runtime_updater_jobs.
 */
#include "app/updater_jobs.hpp"

#include "updater/flow.hpp"
#include "updater/jobs.hpp"

namespace qor::app {
namespace {

class RuntimeUpdaterJobs final : public UpdaterJobs {
public:
    void version_check(runtime::TaskRuntime& rt, updater::VersionCheckRequest request, updater::UpdateSender tx) override {
        // Request and sender are by-value parameters and are moved on, so this method keeps no
        // copy.
        updater::start_job(rt, &updater::run_version_check, std::move(request), std::move(tx));
    }
    void integrity_check(runtime::TaskRuntime& rt, updater::IntegrityCheckRequest request,
                         updater::UpdateSender tx) override {
        updater::start_job(rt, &updater::run_integrity_task, std::move(request), std::move(tx));
    }
    void patch_run(runtime::TaskRuntime& rt, updater::PatchRunRequest request, updater::UpdateSender tx) override {
        updater::start_job(rt, &updater::run_patch_update, std::move(request), std::move(tx));
    }
    void install_probe(runtime::TaskRuntime& rt, updater::InstallProbeRequest request, updater::UpdateSender tx) override {
        updater::start_job(rt, &updater::run_install_probe, std::move(request), std::move(tx));
    }
    void full_install(runtime::TaskRuntime& rt, updater::FullInstallRequest request, updater::UpdateSender tx) override {
        updater::start_job(rt, &updater::run_full_install, std::move(request), std::move(tx));
    }
    void repair(runtime::TaskRuntime& rt, updater::RepairRequest request, updater::UpdateSender tx) override {
        updater::start_job(rt, &updater::run_client_repair, std::move(request), std::move(tx));
    }
};

}  // namespace

// Each call makes a new instance; the class holds no state, so instances are interchangeable.
std::shared_ptr<UpdaterJobs> runtime_updater_jobs() { return std::make_shared<RuntimeUpdaterJobs>(); }

}  // namespace qor::app

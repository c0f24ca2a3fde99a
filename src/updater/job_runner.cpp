// The real job runner: each request's job started through start_job.
#include "updater/job_runner.hpp"

#include "updater/flow.hpp"
#include "updater/jobs.hpp"

namespace qor::updater {
namespace {

// Overloads chosen by the request's static type, each naming the function that runs that kind of
// job.
Job<VersionCheckRequest> job_of(const VersionCheckRequest&) { return &run_version_check; }
Job<IntegrityCheckRequest> job_of(const IntegrityCheckRequest&) { return &run_integrity_task; }
Job<PatchRunRequest> job_of(const PatchRunRequest&) { return &run_patch_update; }
Job<InstallProbeRequest> job_of(const InstallProbeRequest&) { return &run_install_probe; }
Job<FullInstallRequest> job_of(const FullInstallRequest&) { return &run_full_install; }
Job<RepairRequest> job_of(const RepairRequest&) { return &run_client_repair; }

class TaskRuntimeJobs final : public JobRunner {
public:
    // The visitor runs once, on the alternative the request holds, so the request and tx are each
    // moved only once.
    void start(runtime::TaskRuntime& rt, JobRequest request, UpdateSender tx) override {
        std::visit([&](auto& r) { start_job(rt, job_of(r), std::move(r), std::move(tx)); }, request);
    }
};

}  // namespace

// Each call returns a new runner with no state of its own.
std::shared_ptr<JobRunner> task_runtime_jobs() { return std::make_shared<TaskRuntimeJobs>(); }

}  // namespace qor::updater

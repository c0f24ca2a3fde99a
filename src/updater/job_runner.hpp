#pragma once

// How the updater's jobs start: one request type per job, and the runner
// that starts each on the task runtime through start_job. Tests put a
// recorder in its place and run nothing.

#include <memory>
#include <variant>

#include "runtime/task_runtime.hpp"
#include "updater/problems.hpp"
#include "updater/reports.hpp"
#include "updater/steps.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

using JobRequest = std::variant<VersionCheckRequest, IntegrityCheckRequest, PatchRunRequest, InstallProbeRequest,
                                FullInstallRequest, RepairRequest>;

class JobRunner {
public:
    virtual ~JobRunner() = default;
    // Starts the job of `request`, detached; its reports go to `tx`, its
    // final report last.
    virtual void start(runtime::TaskRuntime& rt, JobRequest request, UpdateSender tx) = 0;
};

// The real jobs of this module, each started holding the game folder.
std::shared_ptr<JobRunner> task_runtime_jobs();

}  // namespace qor::updater

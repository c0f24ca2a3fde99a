#pragma once

#include <stop_token>

#include "runtime/task_runtime.hpp"
#include "updater/install_run.hpp"

namespace qor::updater {

// One of the four package workers of a full install (`worker` is 0 to 3).
// It takes packages from the run's queue until the queue is empty, the
// player pauses, or a fatal error is recorded; its outcome is visible only
// in the run: packages done, the counters, the install state, the failure.
void download_worker(InstallRun& run, int worker, runtime::TaskRuntime& rt, std::stop_token stop);

}  // namespace qor::updater

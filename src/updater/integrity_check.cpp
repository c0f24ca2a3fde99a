// The integrity check: the core files of an installed client that has
// nothing to patch, checked against the update service's list.
#include "updater/core_files.hpp"
#include "updater/jobs.hpp"

namespace qor::updater {

JobEnd run_integrity_task(const IntegrityCheckRequest& request, const ProgressSender& progress,
                          runtime::TaskRuntime& rt, std::stop_token stop) {
    auto verified = verify_core_files(request.update_api_url, request.game_dir, request.transfer, progress, rt, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!verified) return UpdateFailed{failure::CoreFiles{verified.error(), false}};
    return UpdateFinished{request.installed_version, false, *verified};
}

}  // namespace qor::updater

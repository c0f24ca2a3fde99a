#include "updater/jobs.hpp"

namespace qor::updater {
namespace {

// The update and install engines join in the next steps; until then every
// job ends at once with a failure that says so, so the window never shows a
// check that is not happening.
constexpr const char* kNotIncluded = "此版本启动器未包含更新与安装组件";

void not_included(const UpdateSender& tx) { tx.send(UpdateFailed{kNotIncluded}); }

}  // namespace

void run_install_probe(const InstallProbeRequest&, const UpdateSender& tx, runtime::TaskRuntime&, std::stop_token) {
    not_included(tx);
}

void run_full_install(const FullInstallRequest&, const UpdateSender& tx, runtime::TaskRuntime&, std::stop_token) {
    not_included(tx);
}

}  // namespace qor::updater

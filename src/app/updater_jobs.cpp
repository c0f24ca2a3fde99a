#include "app/updater_jobs.hpp"

#include "runtime/guarded.hpp"
#include "updater/jobs.hpp"

namespace qor::app {
namespace {

// Spawns one job; a job that dies of an exception still ends with a report,
// so the window never waits on it.
template <typename Request, typename Job>
void spawn(runtime::TaskRuntime& rt, Request request, updater::UpdateSender tx, Job job) {
    rt.spawn([&rt, request = std::move(request), tx = std::move(tx), job](std::stop_token stop) {
        runtime::guarded([&] { job(request, tx, rt, stop); },
                         [&](std::string failure) { tx.send(updater::UpdateFailed{std::move(failure)}); });
    });
}

class RuntimeUpdaterJobs final : public UpdaterJobs {
public:
    void version_check(runtime::TaskRuntime& rt, updater::VersionCheckRequest request, updater::UpdateSender tx) override {
        spawn(rt, std::move(request), std::move(tx),
              [](const auto& r, const auto& t, runtime::TaskRuntime&, std::stop_token s) {
                  updater::run_version_check(r, t, s);
              });
    }
    void integrity_check(runtime::TaskRuntime& rt, updater::IntegrityCheckRequest request,
                         updater::UpdateSender tx) override {
        spawn(rt, std::move(request), std::move(tx), [](const auto& r, const auto& t, runtime::TaskRuntime& rt, std::stop_token s) {
            updater::run_integrity_task(r, t, rt, s);
        });
    }
    void patch_run(runtime::TaskRuntime& rt, updater::PatchRunRequest request, updater::UpdateSender tx) override {
        spawn(rt, std::move(request), std::move(tx), [](const auto& r, const auto& t, runtime::TaskRuntime& rt, std::stop_token s) {
            updater::run_patch_update(r, t, rt, s);
        });
    }
    void install_probe(runtime::TaskRuntime& rt, updater::InstallProbeRequest request, updater::UpdateSender tx) override {
        spawn(rt, std::move(request), std::move(tx), [](const auto& r, const auto& t, runtime::TaskRuntime& rt, std::stop_token s) {
            updater::run_install_probe(r, t, rt, s);
        });
    }
    void full_install(runtime::TaskRuntime& rt, updater::FullInstallRequest request, updater::UpdateSender tx) override {
        spawn(rt, std::move(request), std::move(tx), [](const auto& r, const auto& t, runtime::TaskRuntime& rt, std::stop_token s) {
            updater::run_full_install(r, t, rt, s);
        });
    }
};

}  // namespace

std::shared_ptr<UpdaterJobs> runtime_updater_jobs() { return std::make_shared<RuntimeUpdaterJobs>(); }

}  // namespace qor::app

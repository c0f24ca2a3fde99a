// Installing the whole client from the content network: the manifest through
// the best route, the install probe, and the install run with its four
// package workers and one progress reporter.
#include <algorithm>
#include <future>

#include "archive/state_files.hpp"
#include "documents/manifest.hpp"
#include "fs/atomic_write.hpp"
#include "network/transfer.hpp"
#include "updater/content_routes.hpp"
#include "updater/disk_space.hpp"
#include "updater/install_progress.hpp"
#include "updater/install_run.hpp"
#include "updater/jobs.hpp"
#include "updater/package_worker.hpp"

namespace qor::updater {
namespace {

constexpr int kWorkers = 4;

float ratio(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// Reports the run's progress every `progress_interval` until the driver sets
// `stop_reporting`; the speed is smoothed so the remaining time does not jump.
void report_install_progress(InstallRun& run, const ProgressSender& progress, std::stop_token stop) {
    const std::uint64_t total = documents::total_bytes(run.manifest);
    const std::size_t count = run.manifest.packages.size();
    network::SpeedMeter meter(run.downloaded(), network::SpeedMeter::Clock::now());
    // Bounded by the driver, which sets stop_reporting once the workers have ended.
    const runtime::StopCondition until(stop, run.stop_reporting);
    while (until.sleep_for(run.transfer.timings.progress_interval)) {

        const std::uint64_t done = std::min(run.downloaded(), total);
        const double speed = meter.sample(done, network::SpeedMeter::Clock::now());
        const std::uint64_t whole_speed = speed > 0 ? static_cast<std::uint64_t>(speed) : 0;
        const float fraction =
            std::min(total != 0 ? ratio(done, total)
                                : static_cast<float>(run.completed()) / static_cast<float>(std::max<std::size_t>(count, 1)),
                     0.995f);
        const Route route = run.routes.pick_node(0).node;
        std::optional<std::uint64_t> remaining;
        if (whole_speed > 0 && done < total) remaining = (total - done) / whole_speed;
        progress.send(InstallProgress{step::Installing{run.completed(), count, done, total, whole_speed, remaining, route},
                                      route, total, done, fraction});
    }
}

}  // namespace

JobEnd run_install_probe(const InstallProbeRequest& request, const ProgressSender& progress, runtime::TaskRuntime&,
                         std::stop_token stop) {
    progress.send(Progress{step::ProbingForClient{}, 0.05f});
    auto fetched = fetch_manifest(request.manifest_url, request.preferred_nodes, request.transfer, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!fetched) return UpdateFailed{fetched.error()};
    const documents::ClientManifest& manifest = fetched->manifest;
    const archive::InstallState state = archive::load_install_state(request.game_dir);
    const std::uint64_t total = documents::total_bytes(manifest);
    const std::size_t done =
        std::count_if(manifest.packages.begin(), manifest.packages.end(), [&](const auto& p) { return package_done(state, p); });
    return InstallProbed{manifest.version, total, std::min(bytes_on_disk(manifest, state, request.game_dir), total),
                         manifest.packages.size(), done, fetched->nodes.front()};
}

JobEnd run_full_install(const FullInstallRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop) {
    progress.send(InstallProgress{step::ProbingNodes{}, std::nullopt, 0, 0, 0.01f});
    ContentRoutes content(request.preferred_nodes, request.transfer);
    auto fetched = fetch_manifest(content, request.manifest_url, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!fetched) return UpdateFailed{fetched.error()};
    documents::ClientManifest& manifest = fetched->manifest;
    const auto download_url = package_address(*fetched);
    if (!download_url) return UpdateFailed{download_url.error()};
    std::vector<Route> routes = content.routes(*download_url, hints_of(manifest), stop);
    if (stop.stop_requested()) return std::nullopt;

    archive::InstallState state = archive::load_install_state(request.game_dir);
    // A state of another manifest version keeps its packages whose digests are unchanged.
    if (state.version != manifest.version) state.version = manifest.version;
    const std::uint64_t total = documents::total_bytes(manifest);
    const std::size_t count = manifest.packages.size();
    if (auto lacking = lacking_space(request.game_dir, install_peak(manifest, state, request.game_dir, kWorkers))) {
        return UpdateFailed{*lacking};
    }

    InstallRun run(fetched->address, manifest, *download_url, std::move(routes), request.game_dir,
                   request.transfer, request.pause_flag);
    std::size_t done = 0;
    for (const auto& package : manifest.packages) {
        if (package_done(state, package)) {
            ++done;
            // Left by a run that ended between recording a package and deleting its file.
            std::error_code ignored;
            std::filesystem::remove(archive::package_part_path(request.game_dir, package.id), ignored);
        } else {
            run.queue_package(package);
        }
    }
    run.set_downloaded(bytes_on_disk(manifest, state, request.game_dir));
    run.set_completed(done);
    run.set_state(std::move(state));

    auto reporter = rt.run_task([&](std::stop_token task_stop) { report_install_progress(run, progress, task_stop); });
    std::vector<std::future<std::expected<void, std::string>>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(rt.run_task([&, w](std::stop_token task_stop) { download_worker(run, w, rt, task_stop); }));
    }
    for (auto& worker : workers) worker.wait();  // a worker that ended abnormally is ignored
    run.stop_reporting->store(true);
    reporter.wait();
    if (stop.stop_requested()) return std::nullopt;

    const std::uint64_t on_disk = std::min(run.downloaded(), total);
    if (run.paused()) return InstallPaused{run.completed(), count, on_disk, total, ratio(on_disk, total)};
    if (auto failure = run.failure()) return UpdateFailed{std::move(*failure)};
    if (auto written = archive::write_client_version(request.game_dir, manifest.version); !written) {
        return UpdateFailed{failure::ClientVersionWriteFailed{written.error()}};
    }
    std::error_code ignored;
    std::filesystem::remove(archive::install_state_path(request.game_dir), ignored);
    // No save runs any more: the temporaries of saves cut short by a killed
    // run go too, however young.
    fs::remove_stale_temporaries(archive::install_state_path(request.game_dir), std::chrono::minutes(0));
    return InstallFinished{manifest.version};
}

}  // namespace qor::updater

// Installing the whole client from the content network: the manifest through
// the best route, the install probe, and the install run with its four
// package workers and one progress reporter.
#include "updater/full_install.hpp"

#include <algorithm>
#include <future>

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/edge_acceleration.hpp"
#include "cf_cdn/probe.hpp"
#include "fs/atomic_write.hpp"
#include "network/transfer.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"
#include "updater/disk_space.hpp"
#include "updater/edge_settings.hpp"
#include "updater/install_progress.hpp"
#include "updater/install_run.hpp"
#include "updater/jobs.hpp"
#include "updater/package_worker.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

// The most routes the edge probe may return, both for the manifest and for the package downloads
// of a full install.
constexpr std::size_t kRouteLimit = 8;
// The number of download_worker tasks started by run_full_install; install_peak is given the same
// number, so the disk-space check is reckoned for that many workers.
constexpr int kWorkers = 4;
// Connect and whole-request time limits for the manifest routes only; package downloads take their
// timings from the transfer settings.
constexpr auto kManifestConnectTimeout = std::chrono::seconds(5);
constexpr auto kManifestTimeout = std::chrono::seconds(15);
// A manifest of many thousand packages stays far below this.
constexpr std::uint64_t kMaxManifestBytes = 32 * 1024 * 1024;

// The division is done in double and only then narrowed, and an empty whole gives 0 rather than
// dividing by zero: 3 of 4 gives 0.75, anything of 0 gives 0.
float ratio(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

// Tries the probed routes in order and returns the first manifest that answers 2xx, passes its
// signature check and parses; route-level failures move on to the next route, while failures of
// the answer itself end the fetch.
std::expected<FetchedManifest, Failure> fetch_manifest(const std::string& manifest_url,
                                                       const std::vector<std::string>& preferred_nodes,
                                                       const TransferSettings& transfer, std::stop_token stop) {
    // A blank or whitespace-only address is reported as unconfigured, apart from an address that
    // fails to parse.
    if (strings::trim_unicode_space(manifest_url).empty()) return std::unexpected(failure::ManifestUnconfigured{});
    const auto url = strings::Url::parse(manifest_url);
    if (!url) {
        return std::unexpected(
            failure::ManifestAddressInvalid{strings::without_userinfo(strings::trim_unicode_space(manifest_url))});
    }

    // The two zeros are the manifest's preferred host and IP counts, not known before the manifest
    // exists; run_full_install asks again with the real counts. Either branch yields a list of
    // routes to try in order.
    std::vector<cf_cdn::EdgeNode> nodes =
        cf_cdn::wants_edge_acceleration(*url, preferred_nodes.size(), 0, 0)
            ? cf_cdn::probe_edge_nodes(*url, cf_cdn::with_builtin_candidates(preferred_nodes, {}, {}), kRouteLimit,
                                       probe_settings(transfer), stop)
            : cf_cdn::probe_direct(*url, probe_settings(transfer), stop);

    // The most recent route's problem, carried into ManifestFetchFailed; it stays empty when no
    // route was tried, as with an empty route list.
    std::optional<failure::ManifestRouteProblem> last;
    for (const auto& node : nodes) {
        // A stop ends the fetch before the next route, reported with the problem seen so far.
        if (stop.stop_requested()) return std::unexpected(failure::ManifestFetchFailed{last});
        auto client = cf_cdn::build_download_client(
            url->host(), url->port(), node.address, download_client_options(transfer, kManifestConnectTimeout, kManifestTimeout));
        // A client that cannot be built for this route only skips the route.
        if (!client) {
            last = failure::RouteSetupFailed{client.error()};
            continue;
        }
        network::HttpRequest request;
        request.url = url->text();
        request.max_body_bytes = kMaxManifestBytes;
        auto response = client->send(request, stop);
        if (!response) {
            // A route that failed before its answer began (refused, reset, an
            // empty reply, no head in time) gives way to the next; a body
            // that breaks after a 2xx head ends the fetch.
            if (response.error().head_received()) {
                return std::unexpected(failure::ManifestUnreadable{transfer_failure(response.error())});
            }
            last = failure::RouteTransferFailed{transfer_failure(response.error()), node};
            continue;
        }
        // A non-2xx status is blamed on the route, so the next route is tried.
        if (!response->success()) {
            last = failure::RouteStatus{response->status, node};
            continue;
        }
        // Signed by the publisher when this launcher knows its key, checked
        // through the same route before anything in it is believed.
        if (auto signature = check_document_signature(*client, request.url, response->body, transfer.trust, stop);
            !signature) {
            // A signature check cut short by a stop is reported as a failed fetch, not as a
            // refused signature.
            if (stop.stop_requested()) return std::unexpected(failure::ManifestFetchFailed{last});
            return std::unexpected(failure::ManifestSignature{signature.error()});
        }
        auto manifest = documents::parse_client_manifest(response->body);
        // A signed body that does not parse ends the fetch: another route would serve the same
        // document.
        if (!manifest) return std::unexpected(failure::ManifestInvalid{});
        // The route list goes with the result: the probe reports its front as the best route, and
        // a full install without edge acceleration downloads through the same routes.
        return FetchedManifest{*url, std::move(*manifest), std::move(nodes)};
    }
    return std::unexpected(failure::ManifestFetchFailed{last});
}

// Fetches the manifest and compares it with the install state on disk, without downloading
// anything, to tell how much of the client is already there.
JobEnd run_install_probe(const InstallProbeRequest& request, const ProgressSender& progress, runtime::TaskRuntime&,
                         std::stop_token stop) {
    progress.send(Progress{step::ProbingForClient{}, 0.05f});
    auto fetched = fetch_manifest(request.manifest_url, request.preferred_nodes, request.transfer, stop);
    // Checked before the fetch result, so a fetch cut short by a stop ends the job with no outcome
    // rather than a failure.
    if (stop.stop_requested()) return std::nullopt;
    if (!fetched) return UpdateFailed{fetched.error()};
    const documents::ClientManifest& manifest = fetched->manifest;
    const archive::InstallState state = archive::load_install_state(request.game_dir);
    const std::uint64_t total = documents::total_bytes(manifest);
    const std::size_t done =
        std::count_if(manifest.packages.begin(), manifest.packages.end(), [&](const auto& p) { return package_done(state, p); });
    // The on-disk count is clamped to the manifest total. A successful fetch holds at least the
    // route that answered, so front() exists.
    return InstallProbed{manifest.version, total, std::min(bytes_on_disk(manifest, state, request.game_dir), total),
                         manifest.packages.size(), done, fetched->nodes.front()};
}

void report_install_progress(InstallRun& run, const ProgressSender& progress, std::stop_token stop) {
    const std::uint64_t total = documents::total_bytes(run.manifest);
    const std::size_t count = run.manifest.packages.size();
    // The meter starts from the bytes already on disk, so a resumed install does not count them as
    // speed.
    network::SpeedMeter meter(run.downloaded(), network::SpeedMeter::Clock::now());
    // Bounded by the driver, which sets stop_reporting once the workers have ended.
    const runtime::StopCondition until(stop, run.stop_reporting);
    // The loop ends when either the job's stop or stop_reporting is set.
    while (until.sleep_for(run.transfer.timings.progress_interval)) {

        const std::uint64_t done = std::min(run.downloaded(), total);
        const double speed = meter.sample(done, network::SpeedMeter::Clock::now());
        // Truncated to whole bytes per second; a zero or negative sample counts as 0.
        const std::uint64_t whole_speed = speed > 0 ? static_cast<std::uint64_t>(speed) : 0;
        // The byte ratio, or the ratio of completed packages when the manifest has no sizes, with
        // count at least 1 to avoid dividing by zero. It is capped at 0.995, so 1000 of 1000 bytes
        // shows 0.995: only the job's end reports completion.
        const float fraction =
            std::min(total != 0 ? ratio(done, total)
                                : static_cast<float>(run.completed()) / static_cast<float>(std::max<std::size_t>(count, 1)),
                     0.995f);
        const Route route = run.routes.pick_node(0).node;
        std::optional<std::uint64_t> remaining;
        // Whole seconds left, for example 50,000,000 bytes left at 5,000,000 per second gives 10.
        // There is no estimate while the speed is 0 or nothing remains.
        if (whole_speed > 0 && done < total) remaining = (total - done) / whole_speed;
        progress.send(InstallProgress{step::Installing{run.completed(), count, done, total, whole_speed, remaining, route},
                                      route, total, done, fraction});
    }
}

// The order is: manifest, then routes for the package host, install state, space check, then four
// workers and a reporter sharing one InstallRun. The driver waits for all of them before it
// decides the outcome.
JobEnd run_full_install(const FullInstallRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop) {
    progress.send(InstallProgress{step::ProbingNodes{}, std::nullopt, 0, 0, 0.01f});
    auto fetched = fetch_manifest(request.manifest_url, request.preferred_nodes, request.transfer, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!fetched) return UpdateFailed{fetched.error()};
    documents::ClientManifest& manifest = fetched->manifest;
    // An empty manifest fails before any route is probed.
    if (manifest.packages.empty()) return UpdateFailed{failure::ManifestEmpty{}};
    // The first package's address, resolved against the manifest's address and base_url; its host
    // decides the download routes.
    const std::string probe_address =
        documents::package_url(fetched->address, manifest.base_url, manifest.packages.front().path);
    const auto download_url = strings::Url::parse(probe_address);
    if (!download_url) return UpdateFailed{failure::DownloadAddressInvalid{strings::without_userinfo(probe_address)}};
    // With edge acceleration the package host is probed again, now with the manifest's preferred
    // hosts and IPs. Otherwise the manifest's routes are reused.
    std::vector<cf_cdn::EdgeNode> routes =
        cf_cdn::wants_edge_acceleration(*download_url, request.preferred_nodes.size(), manifest.preferred_hosts.size(),
                                        manifest.preferred_ips.size())
            ? cf_cdn::probe_edge_nodes(*download_url,
                                       cf_cdn::with_builtin_candidates(request.preferred_nodes, manifest.preferred_hosts,
                                                                       manifest.preferred_ips),
                                       kRouteLimit, probe_settings(request.transfer), stop)
            : std::move(fetched->nodes);
    if (stop.stop_requested()) return std::nullopt;

    archive::InstallState state = archive::load_install_state(request.game_dir);
    // A state of another manifest version keeps its packages whose digests are unchanged.
    if (state.version != manifest.version) state.version = manifest.version;
    const std::uint64_t total = documents::total_bytes(manifest);
    const std::size_t count = manifest.packages.size();
    // Checked before any download, so a folder without room fails at once.
    if (auto lacking = lacking_space(request.game_dir, install_peak(manifest, state, request.game_dir, kWorkers))) {
        return UpdateFailed{*lacking};
    }

    InstallRun run(fetched->address, manifest, *download_url, std::move(routes), request.game_dir,
                   request.transfer, request.pause_flag);
    std::size_t done = 0;
    // Done packages are only counted; every other package is queued in manifest order for the
    // workers.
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
    // Set before any task starts, so the reporter's speed baseline already includes what is on
    // disk.
    run.set_downloaded(bytes_on_disk(manifest, state, request.game_dir));
    run.set_completed(done);
    // Handed to the run only after the loop above has finished reading it.
    run.set_state(std::move(state));

    // The reporter and the workers capture run and progress by reference. That holds only because
    // the driver waits for every task below before it returns.
    auto reporter = rt.run_task([&](std::stop_token task_stop) { report_install_progress(run, progress, task_stop); });
    std::vector<std::future<std::expected<void, std::string>>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(rt.run_task([&, w](std::stop_token task_stop) { download_worker(run, w, rt, task_stop); }));
    }
    for (auto& worker : workers) worker.wait();  // a worker that ended abnormally is ignored
    // Set only after every worker has ended, so the reporter's last report follows the last
    // download.
    run.stop_reporting->store(true);
    // The reporter is waited for before the run's results are read.
    reporter.wait();
    if (stop.stop_requested()) return std::nullopt;

    const std::uint64_t on_disk = std::min(run.downloaded(), total);
    // A pause is checked before a recorded failure, so a paused run reports a pause even when a
    // worker recorded a failure.
    if (run.paused()) return InstallPaused{run.completed(), count, on_disk, total, ratio(on_disk, total)};
    if (auto failure = run.failure()) return UpdateFailed{std::move(*failure)};
    // Reached when the workers ended with no pause and no recorded failure. The version is written
    // before the install state is removed, so a run killed between the two keeps its state.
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

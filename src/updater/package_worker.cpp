// One of the four workers of a full install: takes packages from the shared
// queue and brings each to done — downloaded into its partial file through
// the install's routes (updater/fetch.hpp: resuming whatever is there,
// checked by SHA-256 as the bytes arrive, another route after a failure),
// unpacked, and recorded in the install state.
#include "updater/package_worker.hpp"

#include "archive/extract.hpp"
#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "updater/content_routes.hpp"
#include "updater/fetch.hpp"

namespace qor::updater {
namespace {

constexpr int kAttempts = 8;

enum class Outcome { Done, Stopped, Fatal };

Outcome bring_home(InstallRun& run, const documents::ManifestPackage& package, int worker, runtime::TaskRuntime& rt,
                   const runtime::StopCondition& stop) {
    const failure::subject::Package subject{package.id};
    const auto part = archive::package_part_path(run.game_dir, package.id);
    // The manifest's size bounds the partial file: a host sending more never fills the disk.
    const FetchOrder order{.subject = subject,
                         .url = documents::package_url(run.manifest_url, run.manifest.base_url, package.path),
                         .path = part,
                         .cap = package.size,
                         .exact_size = std::nullopt,
                         .sha256 = package.sha256,
                         .resume = true,
                         .attempts = kAttempts};
    PooledRoutes routes(run.routes, run.download_url, run.transfer, worker);
    const FetchProgress progress{[&](std::size_t bytes, std::optional<std::uint64_t>) { run.add_downloaded(bytes); },
                                 [&](std::uint64_t bytes) { run.drop_downloaded(bytes); }};
    auto fetched = fetch_to_file(order, routes, run.transfer.timings, progress, rt, stop);
    if (!fetched) {
        if (!fetched.error()) return Outcome::Stopped;
        run.record_failure(std::move(*fetched.error()));
        return Outcome::Fatal;
    }

    auto extracted = rt.run_blocking([&](std::stop_token job_stop) {
                           // No client is installed until every package is in.
                           return archive::extract_archive(run.game_dir, part,
                                                           archive::ExtractionTuning{.stop = job_stop, .fresh_install = true});
                       }).get();
    if (stop.closing()) return Outcome::Stopped;
    if (!extracted || !*extracted) {
        const failure::UnpackProblem problem =
            extracted ? failure::UnpackProblem{extracted->error()} : failure::problem::JobFailed{extracted.error()};
        run.record_failure(failure::Unpack{subject, problem});
        return Outcome::Fatal;
    }
    // Recorded before the partial file goes: a process killed in between
    // finds the package done (and its leftover file is cleared at the next
    // start) instead of downloading it all again.
    run.mark_done(package);
    fs::remove_quietly(part);
    return Outcome::Done;
}

}  // namespace

void download_worker(InstallRun& run, int worker, runtime::TaskRuntime& rt, std::stop_token stop) {
    // Bounded by the queue: every package is taken once.
    while (!run.paused() && !run.failure() && !stop.stop_requested()) {
        const auto package = run.next_package();
        if (!package) return;
        // Shutdown, or the player's pause.
        const runtime::StopCondition until(stop, run.pause_flag);
        if (bring_home(run, *package, worker, rt, until) != Outcome::Done) return;
    }
}

}  // namespace qor::updater

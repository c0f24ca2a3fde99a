// Downloads the pending patches one after another, unpacks each into the
// game folder, records the new version after each, and verifies the core
// files at the end.
#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <system_error>

#include "archive/delta_patch.hpp"
#include "archive/extract.hpp"
#include "archive/free_space.hpp"
#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "documents/version_text.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "network/transfer.hpp"
#include "strings/utf8.hpp"
#include "updater/client_version.hpp"
#include "updater/disk_space.hpp"
#include "updater/integrity_check.hpp"
#include "updater/jobs.hpp"
#include "updater/patch_client.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(80);
// The bound of a patch whose size is not published.
constexpr std::uint64_t kMaxUnsizedPatchBytes = 4ull << 30;
// The most entries an extraction writes at the same time.
constexpr std::size_t kExtractionsAtOnce = 2;

}  // namespace

namespace {

// How fetching one archive ended when it did not bring it: the failure to
// report, or nothing when a stop request ended it.
using FetchFailure = std::optional<Failure>;

// Downloads `url` into `path` with the patch's waits, progress and bounds:
// never past `size` (or a generous bound when none is published), checked
// against `sha256` when given. Any failure leaves no file behind.
std::expected<void, FetchFailure> fetch_archive(const PatchRunRequest& request, const PatchRef& ref, const std::string& url,
                                                const std::optional<std::uint64_t>& size,
                                                const std::optional<std::string>& sha256, const std::filesystem::path& path,
                                                const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_progress,
                                                std::stop_token stop) {
    auto client = patch_download_client(request, url, stop);
    if (!client) return std::unexpected(failure::DownloaderFailed{client.error()});
    // The file is created only once a 2xx answer has arrived; the watch
    // tells each kind of failure apart for its message.
    network::FileSink file(path);
    network::WatchedSink sink(file);
    std::optional<network::Sha256Check> digest;
    if (sha256) digest.emplace(*sha256);
    std::uint64_t downloaded = 0;
    auto last_report = Clock::now();
    const auto on_stored = [&](std::size_t bytes) {
        downloaded += bytes;
        const auto now = Clock::now();
        if (now - last_report < kProgressInterval) return;
        last_report = now;
        on_progress(downloaded, sink.declared_length());
    };
    const std::uint64_t cap = size.value_or(kMaxUnsizedPatchBytes);
    network::SizeCheck bound(cap, size);
    network::BodyHandling handling{&sink, {&bound}, on_stored};
    if (digest) handling.checks.push_back(&*digest);

    network::HttpRequest get;
    get.url = url;
    // The same waits as a package: an answer must begin, and the body keep coming.
    get.head_timeout = request.transfer.timings.package_head_timeout;
    get.stall_timeout = request.transfer.timings.package_stall_timeout;
    auto response = client->send(get, handling, stop);
    if (stop.stop_requested()) {
        fs::remove_quietly(path);
        return std::unexpected(std::nullopt);
    }
    if (!response) {
        const auto& error = response.error();
        if (sink.open_error()) return std::unexpected(failure::PatchTempCreateFailed{*sink.open_error()});
        if (!sink.began()) return std::unexpected(failure::PatchNetworkError{ref, transfer_failure(error)});
        fs::remove_quietly(path);
        if (sink.write_error()) return std::unexpected(failure::PatchTempWriteFailed{*sink.write_error()});
        if (bound.exceeded()) return std::unexpected(failure::PatchTooLarge{ref, cap});
        const bool check_failed = error.kind == network::HttpError::Kind::CheckFailed;
        if (check_failed && !(size && bound.seen() < *size)) return std::unexpected(failure::PatchDigestMismatch{ref});
        return std::unexpected(failure::DownloadInterrupted{transfer_failure(error)});
    }
    if (!response->success()) {
        fs::remove_quietly(path);
        return std::unexpected(failure::PatchStatus{ref, response->status});
    }
    return {};
}

}  // namespace

JobEnd run_patch_update(const PatchRunRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop) {
    std::string running = read_client_version(request.game_dir, config::kDefaultGameVersion);
    // The list was made before this run held the folder: patches another
    // launcher has applied since (and recorded) are not applied again.
    std::span<const documents::PatchItem> patches(request.patches);
    const auto recorded = archive::recorded_client_version(request.game_dir);
    for (std::size_t i = patches.size(); recorded && i-- > 0;) {
        if (strings::trim_unicode_space(patches[i].version) == *recorded) {
            log::info(log::target::kHandlers, "The client is at {} already; patching on from there", *recorded);
            patches = patches.subspan(i + 1);
            break;
        }
    }
    const std::size_t m = patches.size();
    const std::size_t n = std::max<std::size_t>(m, 1);
    const auto fail = [](Failure failure) -> JobEnd { return UpdateFailed{std::move(failure)}; };

    for (std::size_t i = 0; i < m; ++i) {
        if (stop.stop_requested()) return std::nullopt;
        const documents::PatchItem& patch = patches[i];
        // The version names files and goes into the version file: only the
        // alphabet a publisher writes is taken.
        if (!documents::is_valid_version(strings::trim_unicode_space(patch.version))) {
            return fail(failure::PatchVersionInvalid{patch.version});
        }
        const PatchRef ref{i + 1, n, patch.version};
        // With signing on, a patch is taken only when its signed list binds it by digest.
        if (auto refused = missing_signed_digest(patch.version, patch.sha256, request.transfer.trust)) {
            return fail(failure::UpdateSignature{std::move(*refused)});
        }
        const auto at = [&](double within) { return static_cast<float>((static_cast<double>(i) + within) / n); };
        const auto report_download = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
            if (total && *total > 0) {
                const double part = std::min(static_cast<double>(downloaded) / static_cast<double>(*total), 1.0);
                progress.send(Progress{step::PatchDownloading{ref, downloaded, *total}, at(part * 0.8)});
            } else {
                progress.send(Progress{step::PatchDownloading{ref, downloaded, std::nullopt}, at(0.4)});
            }
        };
        progress.send(Progress{step::PatchConnecting{ref}, at(0)});

        // The delta first, when one is offered: whatever keeps it from
        // bringing every file to the new version, the patch is taken whole.
        bool applied = false;
        if (patch.delta) {
            if (auto lacking = lacking_space(request.game_dir, patch.delta->size.value_or(0))) return fail(*lacking);
            const auto archive = archive::delta_download_path(request.game_dir, patch.version);
            auto fetched = fetch_archive(request, ref, patch.delta->url, patch.delta->size, patch.delta->sha256, archive,
                                         report_download, stop);
            if (!fetched && !fetched.error()) return std::nullopt;
            if (fetched) {
                progress.send(Progress{step::PatchExtracting{ref}, at(0.85)});
                auto job = rt.run_blocking([&request, archive](std::stop_token job_stop) {
                    return archive::apply_delta_archive(request.game_dir, archive, runtime::StopCondition(job_stop),
                                                        true);
                });
                auto outcome = job.get();
                fs::remove_quietly(archive);
                if (stop.stop_requested()) return std::nullopt;
                if (outcome && *outcome) {
                    log::info(log::target::kHandlers, "Patch {} applied from its delta: {} rebuilt, {} written, {} already new",
                              patch.version, (*outcome)->rebuilt, (*outcome)->written, (*outcome)->already_new);
                    applied = true;
                } else {
                    log::warn(log::target::kHandlers, "Delta of patch {} not used ({}); taking the patch whole", patch.version,
                              outcome ? (*outcome).error().detail : outcome.error());
                }
            } else {
                log::warn(log::target::kHandlers, "Delta of patch {} could not be fetched; taking the patch whole",
                          patch.version);
            }
        }

        if (!applied) {
            if (auto lacking = lacking_space(request.game_dir, patch.size.value_or(0))) return fail(*lacking);
            const auto archive = archive::patch_download_path(request.game_dir, patch.version);
            auto fetched = fetch_archive(request, ref, patch.download_url, patch.size, patch.sha256, archive,
                                         report_download, stop);
            if (!fetched) {
                if (!fetched.error()) return std::nullopt;
                return fail(std::move(*fetched.error()));
            }
            // What the archive unpacks to is known once it is here; nothing
            // of it is unpacked when it would not fit.
            if (const auto files = archive::archive_files(archive)) {
                const auto peak = archive::replacement_peak(request.game_dir, *files, kExtractionsAtOnce);
                if (auto lacking = lacking_space(request.game_dir, peak)) {
                    fs::remove_quietly(archive);
                    return fail(*lacking);
                }
            }
            progress.send(Progress{step::PatchExtracting{ref}, at(0.85)});
            auto job = rt.run_blocking([&request, archive](std::stop_token job_stop) {
                return archive::extract_archive(request.game_dir, archive, archive::ExtractionTuning{.stop = job_stop});
            });
            auto extracted = job.get();
            fs::remove_quietly(archive);
            if (stop.stop_requested()) return std::nullopt;
            if (!extracted) return fail(failure::ExtractJobFailed{extracted.error()});
            if (!*extracted) return fail(failure::PatchExtractFailed{ref, extracted->error()});
        }

        if (auto written = archive::write_client_version(request.game_dir, patch.version); !written) {
            return fail(failure::VersionWriteFailed{written.error()});
        }
        running = patch.version;
        progress.send(VersionChanged{running});
    }

    auto verified = verify_core_files(request.update_api_url, request.game_dir, request.transfer, progress, rt, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!verified) return fail(failure::CoreFiles{verified.error(), true});
    return UpdateFinished{running, true, *verified};
}

}  // namespace qor::updater

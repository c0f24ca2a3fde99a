// Downloads the pending patches one after another, unpacks each into the
// game folder, records the new version after each, and verifies the core
// files at the end.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "config/app_config.hpp"
#include "fs/atomic_write.hpp"
#include "network/transfer.hpp"
#include "strings/utf8.hpp"
#include "updater/extract.hpp"
#include "updater/integrity_check.hpp"
#include "updater/jobs.hpp"
#include "updater/patch_client.hpp"
#include "updater/signed_documents.hpp"
#include "updater/state_files.hpp"
#include "updater/version_text.hpp"

namespace qor::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(80);
// The bound of a patch whose size is not published.
constexpr std::uint64_t kMaxUnsizedPatchBytes = 4ull << 30;

}  // namespace

JobEnd run_patch_update(const PatchRunRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                        std::stop_token stop) {
    std::string running = read_client_version(request.game_dir, config::kDefaultGameVersion);
    const std::size_t m = request.patches.size();
    const std::size_t n = std::max<std::size_t>(m, 1);
    const auto fail = [](Failure failure) -> JobEnd { return UpdateFailed{std::move(failure)}; };

    for (std::size_t i = 0; i < m; ++i) {
        if (stop.stop_requested()) return std::nullopt;
        const PatchItem& patch = request.patches[i];
        // The version names files and goes into the version file: only the
        // alphabet a publisher writes is taken.
        if (!is_valid_version(strings::trim_unicode_space(patch.version))) {
            return fail(failure::PatchVersionInvalid{patch.version});
        }
        const PatchRef ref{i + 1, n, patch.version};
        // With signing on, a patch is taken only when its signed list binds it by digest.
        if (auto refused = missing_signed_digest(patch.version, patch.sha256, request.transfer.trust)) {
            return fail(failure::UpdateSignature{std::move(*refused)});
        }
        const auto at = [&](double within) { return static_cast<float>((static_cast<double>(i) + within) / n); };
        progress.send(Progress{step::PatchConnecting{ref}, at(0)});

        auto client = patch_download_client(request, patch.download_url, stop);
        if (!client) return fail(failure::DownloaderFailed{client.error()});

        const auto archive = patch_download_path(request.game_dir, patch.version);
        // The patch file is created only once a 2xx answer has arrived; the
        // watch tells each kind of failure apart for its message.
        network::FileSink file(archive);
        network::WatchedSink sink(file);
        std::optional<network::Sha256Check> digest;
        if (patch.sha256) digest.emplace(*patch.sha256);
        std::uint64_t downloaded = 0;
        auto last_report = Clock::now();
        const auto on_stored = [&](std::size_t bytes) {
            downloaded += bytes;
            const auto now = Clock::now();
            if (now - last_report < kProgressInterval) return;
            last_report = now;
            if (const auto total = sink.declared_length()) {
                const double part = std::min(static_cast<double>(downloaded) / static_cast<double>(*total), 1.0);
                progress.send(Progress{step::PatchDownloading{ref, downloaded, *total}, at(part * 0.8)});
            } else {
                progress.send(Progress{step::PatchDownloading{ref, downloaded, std::nullopt}, at(0.4)});
            }
        };
        // A patch is at most its published size, or a generous bound when
        // none is published: a host sending more never fills the disk.
        const std::uint64_t cap = patch.size.value_or(kMaxUnsizedPatchBytes);
        network::SizeCheck size(cap, patch.size);
        network::BodyHandling handling{&sink, {&size}, on_stored};
        if (digest) handling.checks.push_back(&*digest);

        network::HttpRequest get;
        get.url = patch.download_url;
        // The same waits as a package: an answer must begin, and the body keep coming.
        get.head_timeout = request.transfer.timings.package_head_timeout;
        get.stall_timeout = request.transfer.timings.package_stall_timeout;
        auto response = client->send(get, handling, stop);
        if (stop.stop_requested()) {
            fs::remove_quietly(archive);
            return std::nullopt;
        }
        if (!response) {
            const auto& error = response.error();
            if (sink.open_error()) return fail(failure::PatchTempCreateFailed{*sink.open_error()});
            if (!sink.began()) return fail(failure::PatchNetworkError{ref, transfer_failure(error)});
            fs::remove_quietly(archive);
            if (sink.write_error()) return fail(failure::PatchTempWriteFailed{*sink.write_error()});
            if (size.exceeded()) return fail(failure::PatchTooLarge{ref, cap});
            const bool check_failed = error.kind == network::HttpError::Kind::CheckFailed;
            if (check_failed && !(patch.size && size.seen() < *patch.size)) return fail(failure::PatchDigestMismatch{ref});
            return fail(failure::DownloadInterrupted{transfer_failure(error)});
        }
        if (!response->success()) return fail(failure::PatchStatus{ref, response->status});

        progress.send(Progress{step::PatchExtracting{ref}, at(0.85)});
        auto job = rt.run_blocking([&request, archive](std::stop_token job_stop) {
            return extract_archive(request.game_dir, archive, ExtractionTuning{.stop = job_stop});
        });
        auto extracted = job.get();
        fs::remove_quietly(archive);
        if (stop.stop_requested()) return std::nullopt;
        if (!extracted) return fail(failure::ExtractJobFailed{extracted.error()});
        if (!*extracted) return fail(failure::PatchExtractFailed{ref, extracted->error()});

        if (auto written = write_client_version(request.game_dir, patch.version); !written) {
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

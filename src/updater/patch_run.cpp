// Downloads the pending patches one after another, unpacks each into the
// game folder, records the new version after each, and verifies the core
// files at the end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "log/log.hpp"
#include "network/transfer.hpp"
#include "text/byte_size.hpp"
#include "text/utf8.hpp"
#include "updater/extract.hpp"
#include "updater/integrity_check.hpp"
#include "updater/jobs.hpp"
#include "updater/messages.hpp"
#include "updater/patch_client.hpp"
#include "updater/state_files.hpp"
#include "updater/version_text.hpp"

namespace qor::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(80);
constexpr double kMiB = 1024.0 * 1024.0;
// The bound of a patch whose size is not published.
constexpr std::uint64_t kMaxUnsizedPatchBytes = 4ull << 30;

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

void run_patch_update(const PatchRunRequest& request, const UpdateSender& tx, runtime::TaskRuntime& rt,
                      std::stop_token stop) {
    std::string running = read_client_version(request.game_dir, kFallbackClientVersion);
    const std::size_t m = request.patches.size();
    const std::size_t n = std::max<std::size_t>(m, 1);
    const auto fail = [&](std::string text) { tx.send(UpdateFailed{std::move(text)}); };

    for (std::size_t i = 0; i < m; ++i) {
        if (stop.stop_requested()) return;
        const PatchItem& patch = request.patches[i];
        // The version names files and goes into the version file: only the
        // alphabet a publisher writes is taken.
        if (!is_valid_version(text::trim_unicode_space(patch.version))) {
            return fail(fmt::format(fmt::runtime(messages::kPatchVersionInvalid), log::escape_controls(patch.version)));
        }
        const std::string label = fmt::format(fmt::runtime(messages::kPatchLabel), i + 1, n, patch.version);
        const auto at = [&](double within) { return static_cast<float>((static_cast<double>(i) + within) / n); };
        tx.send(Progress{fmt::format(fmt::runtime(messages::kPatchConnecting), label), at(0)});

        auto client = patch_download_client(request, patch.download_url, stop);
        if (!client) return fail(std::string(messages::kDownloaderFailed) + client.error());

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
            const double done_mb = static_cast<double>(downloaded) / kMiB;
            if (const auto total = sink.declared_length()) {
                const double part = std::min(static_cast<double>(downloaded) / static_cast<double>(*total), 1.0);
                tx.send(Progress{fmt::format(fmt::runtime(messages::kPatchProgressSized), label, done_mb,
                                             static_cast<double>(*total) / kMiB),
                                 at(part * 0.8)});
            } else {
                tx.send(Progress{fmt::format(fmt::runtime(messages::kPatchProgress), label, done_mb), at(0.4)});
            }
        };
        // A patch is at most its published size, or a generous bound when
        // none is published: a host sending more never fills the disk.
        const std::uint64_t cap = patch.size.value_or(kMaxUnsizedPatchBytes);
        network::SizeCheck size(cap, patch.size);
        network::BodyHandling handling{&sink, {&size}, on_stored, {}};
        if (digest) handling.checks.push_back(&*digest);

        network::HttpRequest get;
        get.url = patch.download_url;
        // The same waits as a package: an answer must begin, and the body keep coming.
        get.head_timeout = request.transfer.timings.package_head_timeout;
        get.stall_timeout = request.transfer.timings.package_stall_timeout;
        auto response = client->send(get, handling, stop);
        if (stop.stop_requested()) {
            remove_quietly(archive);
            return;
        }
        if (!response) {
            const auto& error = response.error();
            if (sink.open_error()) return fail(std::string(messages::kPatchTempCreateFailed) + *sink.open_error());
            if (!sink.began()) {
                return fail(fmt::format(fmt::runtime(messages::kPatchNetworkError), label, error.message));
            }
            remove_quietly(archive);
            if (sink.write_error()) return fail(std::string(messages::kPatchTempWriteFailed) + *sink.write_error());
            if (size.exceeded()) {
                return fail(fmt::format(fmt::runtime(messages::kPatchTooLarge), label, text::byte_size_text(cap)));
            }
            if (error.kind == network::HttpError::Kind::CheckFailed && patch.size && size.seen() < *patch.size) {
                return fail(std::string(messages::kDownloadInterrupted) + error.message);
            }
            if (error.kind == network::HttpError::Kind::CheckFailed) {
                return fail(fmt::format(fmt::runtime(messages::kPatchDigestMismatch), label));
            }
            return fail(std::string(messages::kDownloadInterrupted) + error.message);
        }
        if (!response->success()) {
            return fail(fmt::format(fmt::runtime(messages::kPatchStatus), label, network::status_text(response->status)));
        }

        tx.send(Progress{fmt::format(fmt::runtime(messages::kPatchExtracting), label), at(0.85)});
        auto job = rt.run_blocking([&request, archive](std::stop_token job_stop) {
            return extract_archive(request.game_dir, archive, ExtractionTuning{.should_stop = [job_stop] {
                                                                  return job_stop.stop_requested();
                                                              }});
        });
        auto extracted = job.get();
        remove_quietly(archive);
        if (stop.stop_requested()) return;
        if (!extracted) return fail(std::string(messages::kExtractJobFailed) + extracted.error());
        if (!*extracted) return fail(fmt::format(fmt::runtime(messages::kPatchExtractFailed), label, extracted->error()));

        if (auto written = write_client_version(request.game_dir, patch.version); !written) {
            return fail(std::string(messages::kVersionWriteFailed) + written.error());
        }
        running = patch.version;
        tx.send(VersionChanged{running});
    }

    auto verified = verify_core_files(request.update_api_url, request.game_dir, request.transfer, tx, rt, stop);
    if (stop.stop_requested()) return;
    if (!verified) return fail(std::string(messages::kVerifyAfterUpdateFailed) + verified.error());
    const bool checked = *verified == CoreFileList::Checked;
    tx.send(UpdateFinished{running,
                           fmt::format(fmt::runtime(checked ? messages::kUpdated : messages::kUpdatedUnchecked), running),
                           *verified});
}

}  // namespace qor::updater

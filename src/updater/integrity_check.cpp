/*
 * Checks the game's core files against the MD5 digests listed by the update service. The signed
 * list is fetched first; a list that cannot be had lets the check pass as Unavailable, while a
 * refused signature fails it. Files are judged one at a time in list order, while blocking jobs
 * hash the files ahead. A stop or failure sets a shared flag so the running jobs give up.
 * run_integrity_task turns the outcome into the job's end.
 */
#include "updater/integrity_check.hpp"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <variant>
#include <thread>
#include <fstream>
#include <future>
#include <system_error>
#include <vector>

#include "archive/archive_path.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "documents/update_service.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"
#include "updater/jobs.hpp"
#include "updater/service_client.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

// The error text of any step that ended because of a stop.
constexpr std::string_view kStopped = "stopped";

using DigestJob = std::future<std::expected<std::expected<std::string, std::string>, std::string>>;

// Why the list is not there to check by: it cannot be had (the player is
// not held up), or its publisher's signature refuses it (the check fails).
using ListProblem = std::variant<std::string, failure::SignatureRefused>;

// The list as the update service gives it, or why it cannot be had.
std::expected<std::vector<documents::FileCheck>, ListProblem> fetch_file_list(const std::string& base,
                                                                  const TransferSettings& transfer,
                                                                  std::stop_token stop) {
    // Failures come back as text, except a refused signature, which the caller keeps apart.
    auto client = plain_client(transfer, {}, transfer.timings.update_request_timeout);
    if (!client) return std::unexpected(client.error());
    network::HttpRequest request;
    request.url = base + "/api/v1/client/integrity";
    request.max_body_bytes = kMaxServiceDocumentBytes;
    auto response = client->send(request, stop);
    if (!response) return std::unexpected(response.error().message);
    if (!response->success()) return std::unexpected("HTTP " + network::status_text(response->status));
    if (auto signature = check_document_signature(*client, request.url, response->body, transfer.trust, stop);
        !signature) {
        // A signature check cut short by a stop becomes the "stopped" text, so it counts as an
        // unavailable list, not a refusal.
        if (stop.stop_requested()) return std::unexpected(std::string(kStopped));
        return std::unexpected(signature.error());
    }
    auto list = documents::parse_integrity_response(response->body);
    if (!list) return std::unexpected("not a core-file list: " + list.error());
    return std::move(*list);
}

}  // namespace

// Reads the file in 64 KiB blocks, checking the stop before each one; a read of 0 bytes ends the
// file.
std::expected<std::string, std::string> file_md5_hex(const std::filesystem::path& path,
                                                     const runtime::StopCondition& stop) {
    auto file = platform::FileReader::open_regular(path);
    if (!file) return std::unexpected(file.error());
    crypto::Md5 md5;
    std::vector<char> block(64 * 1024);
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(std::string(kStopped));
        auto got = file->read(block);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        md5.update({reinterpret_cast<const std::uint8_t*>(block.data()), *got});
    }
    return crypto::to_hex(md5.finish());
}

std::expected<CoreFileList, failure::CoreFileProblem> verify_core_files(const std::string& update_api_url,
                                                                       const std::filesystem::path& game_dir,
                                                                       const TransferSettings& transfer,
                                                                       const ProgressSender& progress,
                                                                       runtime::TaskRuntime& rt, std::stop_token stop) {
    using failure::CoreFileUnreadable;
    const std::string base = documents::update_service_base(update_api_url);
    // With no service base there is no list, and the result is Checked without any fetch.
    if (base.empty()) return CoreFileList::Checked;
    const auto list = fetch_file_list(base, transfer, stop);
    if (!list) {
        if (const auto* refused = std::get_if<failure::SignatureRefused>(&list.error())) {
            return std::unexpected(*refused);
        }
        // The player is not held up by a list that cannot be had, but is not
        // told either that anything was checked.
        if (!stop.stop_requested()) {
            log::warn(log::target::kHandlers, "Core-file list unavailable: {}", std::get<std::string>(list.error()));
        }
        return CoreFileList::Unavailable;
    }

    // Files are checked strictly in list order, but the digests of the files
    // after the current one are computed meanwhile, one job per core, so the
    // cores keep hashing while the check waits on a big file. Leaving this
    // function (a failure, a stop) makes the jobs still running give up.
    const auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // Its destructor runs on every return below, so the jobs still running see the flag through
    // their StopCondition.
    struct AbandonOnExit {
        std::atomic<bool>& flag;
        ~AbandonOnExit() { flag.store(true); }
    } abandon_on_exit{*abandoned};

    const std::size_t total = list->size();
    // hardware_concurrency may report 0; at least one job may run.
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    // No job starts more than 64 files past the one being judged.
    constexpr std::size_t kLookahead = 64;
    std::map<std::size_t, DigestJob> jobs;
    std::size_t next_start = 0;
    // Counts jobs not yet finished; finished but unread results do not count against the worker
    // limit.
    const auto running = [&] {
        return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](auto& job) {
            return job.second.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        }));
    };
    // Does nothing past the end, for a file already started, or for a path that is not a valid
    // archive path; that path fails when its turn comes.
    const auto start_digest = [&](std::size_t k) {
        if (k >= total || jobs.contains(k)) return;
        auto relative = archive::safe_archive_path((*list)[k].path);
        if (!relative) return;  // reported when its turn comes
        const auto target = game_dir / *relative;
        // The job holds its own share of the flag, so the flag outlives this function while the
        // job is still running.
        jobs.emplace(k, rt.run_blocking([target, abandoned](std::stop_token job_stop) {
            return file_md5_hex(target, runtime::StopCondition(job_stop, abandoned));
        }));
    };
    // next_start only moves forward. For example, with current 10, next_start 12, 4 workers and 2
    // running, jobs start for 12 and 13.
    const auto refill = [&](std::size_t current) {
        next_start = std::max(next_start, current + 1);
        while (next_start < total && next_start <= current + kLookahead && running() < workers) start_digest(next_start++);
    };

    for (std::size_t k = 0; k < total; ++k) {
        if (stop.stop_requested()) return std::unexpected(CoreFileUnreadable{std::string(kStopped)});
        const documents::FileCheck& check = (*list)[k];
        // Runs from just above 0.9 to 1.0: with 10 files, the first shows 0.91 and the last 1.0.
        // The loop runs only when total is above 0.
        const float fraction = 0.9f + 0.1f * static_cast<float>(k + 1) / static_cast<float>(total);
        progress.send(Progress{step::VerifyingFile{k + 1, total, check.path}, fraction});

        auto relative = archive::safe_archive_path(check.path);
        if (!relative) return std::unexpected(relative.error());
        std::error_code ec;
        // A file that is missing, or whose status cannot be read, fails before any hashing.
        if (!std::filesystem::exists(std::filesystem::status(game_dir / *relative, ec)) || ec) {
            return std::unexpected(failure::CoreFileMissing{check.path});
        }
        // Does nothing when the lookahead already started this file.
        start_digest(k);
        // Bounded by the job: it reads one file to its end, or gives up at a stop.
        while (jobs.at(k).wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            if (stop.stop_requested()) return std::unexpected(CoreFileUnreadable{std::string(kStopped)});
            refill(k);
        }
        refill(k);
        auto outcome = jobs.at(k).get();
        jobs.erase(k);
        // The outer error is the job's own failure, the inner one the read failure; both are
        // reported as unreadable.
        if (!outcome) return std::unexpected(CoreFileUnreadable{outcome.error()});
        if (!*outcome) return std::unexpected(CoreFileUnreadable{outcome->error()});
        // The listed digest is trimmed and lower-cased before the exact comparison.
        const std::string expected = strings::to_lower_ascii(strings::trim_unicode_space(check.md5));
        if (**outcome != expected) return std::unexpected(failure::CoreFileMismatch{check.path});
    }
    return CoreFileList::Checked;
}

// Runs the core-file check alone; a stop ends with no outcome, and a result is reported against
// the installed version.
JobEnd run_integrity_task(const IntegrityCheckRequest& request, const ProgressSender& progress,
                          runtime::TaskRuntime& rt, std::stop_token stop) {
    auto verified = verify_core_files(request.update_api_url, request.game_dir, request.transfer, progress, rt, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (!verified) return UpdateFailed{failure::CoreFiles{verified.error(), false}};
    return UpdateFinished{request.installed_version, false, *verified};
}


}  // namespace qor::updater

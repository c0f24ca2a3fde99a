// One of the four workers of a full install: takes packages from the shared
// queue and brings each to done — downloaded into its partial file (resuming
// whatever is there), checked by SHA-256 as the bytes arrive, unpacked, and
// recorded in the install state — moving to another route when one fails.
#include "updater/package_worker.hpp"

#include <system_error>

#include "archive/extract.hpp"
#include "cf_cdn/download_client.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "network/transfer.hpp"
#include "texts/status_texts.hpp"
#include "updater/edge_settings.hpp"
#include "updater/report_text.hpp"

namespace qor::updater {
namespace {

constexpr int kAttempts = 8;
constexpr auto kPackageConnectTimeout = std::chrono::seconds(10);

enum class Outcome { Done, Stopped, Fatal };

std::uint64_t file_length(const std::filesystem::path& path) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    return ec ? 0 : length;
}

// The partial file: continued when the server sends the requested tail,
// started over on any other success; the bytes it kept leave the run's total
// when it starts over.
class PartialFileSink final : public network::BodySink {
public:
    PartialFileSink(InstallRun& run, std::filesystem::path path, std::uint64_t existing)
        : run_(run), file_(std::move(path), existing), existing_(existing) {}

    std::expected<void, network::HttpError> begin(const network::HttpResponse& head) override {
        if (!network::continues_existing(head, existing_)) run_.drop_downloaded(existing_);
        return file_.begin(head);
    }
    std::expected<void, network::HttpError> write(std::string_view chunk) override { return file_.write(chunk); }
    std::expected<void, network::HttpError> finish() override { return file_.finish(); }

private:
    InstallRun& run_;
    network::ResumingFileSink file_;
    std::uint64_t existing_;
};

class PackageDownload {
public:
    PackageDownload(InstallRun& run, const documents::ManifestPackage& package, int worker, runtime::TaskRuntime& rt,
                    std::stop_token stop)
        : run_(run),
          package_(package),
          worker_(worker),
          rt_(rt),
          stop_(std::move(stop), run.pause_flag),
          url_(documents::package_url(run.manifest_url, run.manifest.base_url, package.path)),
          part_(archive::package_part_path(run.game_dir, package.id)),
          digest_(package.sha256) {}

    Outcome run() {
        last_problem_ = failure::UnknownNetworkError{};
        for (int k = 0; k < kAttempts; ++k) {
            if (stopping()) return Outcome::Stopped;
            std::uint64_t existing = file_length(part_);
            if (existing > package_.size) {
                fs::remove_quietly(part_);
                run_.drop_downloaded(std::min(package_.size, existing));
                existing = 0;
            }
            if (existing < package_.size) {
                const auto transferred = attempt(k, existing);
                if (transferred == Attempt::Stopped) return Outcome::Stopped;
                if (transferred == Attempt::Fatal) return Outcome::Fatal;
                if (transferred == Attempt::Again) continue;
            }
            const auto verified = verify();
            if (verified == Attempt::Fatal) return Outcome::Fatal;
            if (verified == Attempt::Stopped) return Outcome::Stopped;
            if (verified == Attempt::Again) continue;
            return install();
        }
        return fatal(last_problem_);
    }

private:
    enum class Attempt { Complete, Again, Stopped, Fatal };

    bool stopping() const { return stop_.stop_requested(); }

    Outcome fatal(failure::PackageProblem problem) {
        run_.record_failure(failure::PackageFailed{package_.id, std::move(problem)});
        return Outcome::Fatal;
    }

    // Waits before the next attempt, unless the install is stopping.
    Attempt again_after(std::chrono::milliseconds wait) { return stop_.sleep_for(wait) ? Attempt::Again : Attempt::Stopped; }

    Attempt attempt(int k, std::uint64_t existing) {
        const auto& timings = run_.transfer.timings;
        const auto pick = run_.routes.pick_node(static_cast<std::uint64_t>(k + worker_));
        const Route& route = pick.node;
        auto client = cf_cdn::build_download_client(run_.download_url.host(), run_.download_url.port(), pick.node.address,
                                                    download_client_options(run_.transfer, kPackageConnectTimeout, {}));
        if (!client) {
            last_problem_ = failure::RouteSetupFailed{client.error()};
            run_.routes.record_node_failure(pick.index);
            return Attempt::Again;
        }
        // The bytes already on disk are hashed once when a download resumes;
        // from then on every chunk is hashed as it is stored.
        if (digest_.hashed_bytes() != existing) {
            auto absorbed = rt_.run_blocking([this, existing](std::stop_token) { return digest_.absorb_existing(part_, existing); }).get();
            if (!absorbed || !*absorbed) digest_.reset();
        }

        network::HttpRequest request;
        request.url = url_;
        if (existing > 0) request.range = {{existing, std::nullopt}};
        request.head_timeout = timings.package_head_timeout;
        request.stall_timeout = timings.package_stall_timeout;
        PartialFileSink file(run_, part_, existing);
        network::WatchedSink sink(file);
        // The manifest's size bounds the partial file: a host sending more
        // never fills the disk.
        network::SizeCheck size(package_.size, std::nullopt, existing);
        network::BodyHandling handling{&sink, {&size, &digest_}, [this](std::size_t n) { run_.add_downloaded(n); }};
        const auto response = client->send(request, handling, stop_);
        // Each failed attempt is logged with the library's own words; the
        // player sees the last one's, in the text table's.
        const auto log_attempt = [&](std::string_view what) {
            log::warn(log::target::kHandlers, "Package {}: attempt {} of {} on route {} failed: {}", package_.id, k + 1,
                      kAttempts, route_label(route, texts::kEnglishStatus), log::escape_controls(what));
        };
        if (!response && response.error().kind != network::HttpError::Kind::Cancelled) {
            log_attempt(response.error().message);
        }
        if (response && !response->success() && response->status != 416) {
            log_attempt("HTTP " + network::status_text(response->status));
        }

        if (response) {
            if (response->success()) {
                run_.routes.record_node_success(pick.index);
                return Attempt::Complete;
            }
            if (response->status == 416) {
                fs::remove_quietly(part_);
                run_.drop_downloaded(existing);
                digest_.reset();
                return Attempt::Again;
            }
            last_problem_ = failure::NodeStatus{response->status, route};
            run_.routes.record_node_failure(pick.index);
            return again_after(timings.retry_after_bad_status);
        }

        using Kind = network::HttpError::Kind;
        const auto& error = response.error();
        if (sink.open_error()) {
            fatal(failure::Detail{*sink.open_error()});
            return Attempt::Fatal;
        }
        switch (error.kind) {
            case Kind::Cancelled: return Attempt::Stopped;
            case Kind::CheckFailed:
                if (size.exceeded()) {
                    // Judged like a digest mismatch: the bytes go, the attempt is used.
                    drop_partial_file();
                    last_problem_ = failure::TooLarge{package_.id, package_.size};
                    return Attempt::Again;
                }
                // The whole body arrived; its digest is judged below.
                run_.routes.record_node_success(pick.index);
                return Attempt::Complete;
            case Kind::HeadTimeout:
                last_problem_ = failure::NodeTimedOut{route};
                run_.routes.record_node_failure(pick.index);
                return stopping() ? Attempt::Stopped : Attempt::Again;
            case Kind::Write:
                last_problem_ = failure::PartWriteFailed{sink.write_error().value_or(error.message)};
                return again_after(timings.retry_after_broken_transfer);
            case Kind::Stall:
                last_problem_ = failure::NodeStalled{route};
                run_.routes.record_node_failure(pick.index);
                return again_after(timings.retry_after_broken_transfer);
            case Kind::Stream:
                if (sink.began()) {
                    last_problem_ = failure::NodeTransferBroken{route, transfer_failure(error)};
                    run_.routes.record_node_failure(pick.index);
                    return again_after(timings.retry_after_broken_transfer);
                }
                [[fallthrough]];
            default:
                last_problem_ = failure::NodeFailed{route, transfer_failure(error)};
                run_.routes.record_node_failure(pick.index);
                return again_after(timings.retry_after_connect_failure);
        }
    }

    // Deletes the partial file and takes its bytes out of the run's total.
    void drop_partial_file() {
        const std::uint64_t length = file_length(part_);
        fs::remove_quietly(part_);
        run_.drop_downloaded(std::min(length, package_.size));
        digest_.reset();
    }

    Attempt verify() {
        const std::uint64_t length = file_length(part_);
        if (digest_.hashed_bytes() != length) {
            auto absorbed =
                rt_.run_blocking([this, length](std::stop_token) { return digest_.absorb_existing(part_, length); }).get();
            if (!absorbed) {
                fatal(failure::Detail{absorbed.error()});
                return Attempt::Fatal;
            }
            if (!*absorbed) {
                last_problem_ = failure::DigestUnreadable{absorbed->error()};
                digest_.reset();
                return Attempt::Again;
            }
        }
        if (digest_.matches()) return Attempt::Complete;
        drop_partial_file();
        last_problem_ = failure::DigestMismatch{package_.id};
        return Attempt::Again;
    }

    Outcome install() {
        auto extracted = rt_.run_blocking([this](std::stop_token job_stop) {
                                // No client is installed until every package is in.
                                return archive::extract_archive(
                                    run_.game_dir, part_, archive::ExtractionTuning{.stop = job_stop, .fresh_install = true});
                            }).get();
        if (stop_.closing()) return Outcome::Stopped;
        if (!extracted) return fatal(failure::Detail{extracted.error()});
        if (!*extracted) return fatal(extracted->error());
        // Recorded before the partial file goes: a process killed in between
        // finds the package done (and its leftover file is cleared at the next
        // start) instead of downloading it all again.
        run_.mark_done(package_);
        fs::remove_quietly(part_);
        return Outcome::Done;
    }

    InstallRun& run_;
    const documents::ManifestPackage& package_;
    const int worker_;
    runtime::TaskRuntime& rt_;
    const runtime::StopCondition stop_;  // shutdown, or the player's pause
    const std::string url_;
    const std::filesystem::path part_;
    network::Sha256Check digest_;
    failure::PackageProblem last_problem_ = failure::UnknownNetworkError{};
};

}  // namespace

void download_worker(InstallRun& run, int worker, runtime::TaskRuntime& rt, std::stop_token stop) {
    // Bounded by the queue: every package is taken once.
    while (!run.paused() && !run.failure() && !stop.stop_requested()) {
        const auto package = run.next_package();
        if (!package) return;
        const Outcome outcome = PackageDownload(run, *package, worker, rt, stop).run();
        if (outcome != Outcome::Done) return;
    }
}

}  // namespace qor::updater

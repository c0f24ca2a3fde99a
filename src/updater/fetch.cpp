// One checked download: attempt after attempt into its file, each attempt
// judged the same way whatever the job.
#include "updater/fetch.hpp"

#include <algorithm>
#include <system_error>

#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "network/transfer.hpp"
#include "texts/status_texts.hpp"
#include "updater/report_text.hpp"
#include "updater/wording.hpp"

namespace qor::updater {
namespace {

namespace problem = failure::problem;
namespace subject = failure::subject;

// Returns 0 when the file is missing or its size cannot be read, so a missing part file reads as
// no bytes kept.
std::uint64_t file_length(const std::filesystem::path& path) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    return ec ? 0 : length;
}

// Names the subject for log lines only; the player's words come from the text table.
std::string log_name(const failure::Subject& what) {
    return std::visit(Overloaded{
                          [](const subject::Patch& s) { return "Patch " + s.patch.version; },
                          [](const subject::Package& s) { return "Package " + s.id; },
                          [](const subject::Archive& s) { return "Archive " + s.name; },
                      },
                      what);
}

// The file: continued when the host sends the requested tail, started over
// on any other success (the bytes it kept are then dropped from the count).
class PartSink final : public network::BodySink {
public:
    PartSink(std::filesystem::path path, std::uint64_t existing, const FetchProgress& progress)
        : file_(std::move(path), existing), existing_(existing), progress_(progress) {}

    // Reports the kept bytes as dropped only when resuming (existing > 0) and the response does
    // not continue them. The dropped callback is optional, so it is checked first.
    std::expected<void, network::HttpError> begin(const network::HttpResponse& head) override {
        if (existing_ > 0 && !network::continues_existing(head, existing_) && progress_.dropped) {
            progress_.dropped(existing_);
        }
        return file_.begin(head);
    }
    std::expected<void, network::HttpError> write(std::string_view chunk) override { return file_.write(chunk); }
    std::expected<void, network::HttpError> finish() override { return file_.finish(); }

private:
    network::ResumingFileSink file_;
    std::uint64_t existing_;
    // Held by reference, so the FetchProgress must outlive the sink.
    const FetchProgress& progress_;
};

// Holds references to every argument of fetch_to_file and lives only for that call. The digest
// exists only when the order names a sha256, and it carries its hashed state from one attempt to
// the next.
class Download {
public:
    Download(const FetchOrder& order, RouteSource& routes, const DownloadTimings& timings, const FetchProgress& progress,
             runtime::TaskRuntime& rt, const runtime::StopCondition& stop)
        : order_(order), routes_(routes), timings_(timings), progress_(progress), rt_(rt), stop_(stop) {
        if (order.sha256) digest_.emplace(*order.sha256);
    }

    // Each attempt transfers and then verifies. A Complete transfer falls through to verify(), and
    // Again moves on to the next attempt. When the last attempt ends in Again, the loop exits into
    // failed() with the last problem recorded.
    std::expected<void, FetchFailure> run() {
        for (int k = 0; k < order_.attempts; ++k) {
            if (stop_.stop_requested()) return stopped();
            const bool last = k + 1 == order_.attempts;
            std::uint64_t existing = 0;
            if (order_.resume) {
                existing = file_length(order_.path);
                // A part file longer than the cap is deleted, and only up to cap bytes are
                // reported as dropped. This mirrors drop_file().
                if (existing > order_.cap) {
                    fs::remove_quietly(order_.path);
                    dropped(std::min(order_.cap, existing));
                    existing = 0;
                }
            }
            // When resuming, a part file that already reaches the exact size (or the cap, if no
            // exact size is given) skips the transfer and goes straight to verify(). For example,
            // exact_size 500 with a 500-byte part file sends no request.
            if (!order_.resume || existing < order_.exact_size.value_or(order_.cap)) {
                const Verdict transferred = attempt(k, existing, last);
                if (transferred == Verdict::Stopped) return stopped();
                if (transferred == Verdict::Final) return failed();
                if (transferred == Verdict::Again) continue;
            }
            const Verdict verified = verify();
            if (verified == Verdict::Stopped) return stopped();
            if (verified == Verdict::Final) return failed();
            if (verified == Verdict::Again) continue;
            return {};
        }
        return failed();
    }

private:
    enum class Verdict { Complete, Again, Stopped, Final };

    // Ends with an empty (nullopt) failure, unlike failed(), which carries a Download failure. A
    // file that was not meant to be resumed is deleted.
    std::expected<void, FetchFailure> stopped() {
        if (!order_.resume) fs::remove_quietly(order_.path);
        return std::unexpected(std::nullopt);
    }
    std::expected<void, FetchFailure> failed() {
        if (!order_.resume) fs::remove_quietly(order_.path);
        // If no attempt ran, last_problem_ still holds NothingKnown.
        return std::unexpected(failure::Download{order_.subject, last_problem_});
    }
    void dropped(std::uint64_t bytes) {
        if (progress_.dropped && bytes > 0) progress_.dropped(bytes);
    }

    // Waits before the next attempt, unless none follows or the download is stopping.
    Verdict again_after(std::chrono::milliseconds wait, bool last) {
        if (last) return Verdict::Again;
        // A false result from sleep_for is treated as a stop.
        return stop_.sleep_for(wait) ? Verdict::Again : Verdict::Stopped;
    }

    // Deletes the file and takes its bytes out of the count.
    void drop_file() {
        const std::uint64_t length = file_length(order_.path);
        fs::remove_quietly(order_.path);
        // Reports at most cap bytes as dropped. The digest is reset so the next attempt hashes
        // from byte 0.
        dropped(std::min(length, order_.cap));
        if (digest_) digest_->reset();
    }

    Verdict attempt(int k, std::uint64_t existing, bool last) {
        // The route is chosen by attempt index. With no client, the route is marked as failed and
        // the next attempt follows without waiting.
        auto pick = routes_.pick(k);
        const Route& route = pick.route;
        if (!pick.client) {
            last_problem_ = problem::NoClient{pick.client.error()};
            routes_.served(pick.index, false);
            return Verdict::Again;
        }
        // The bytes already on disk are hashed once when a download resumes;
        // from then on every chunk is hashed as it is stored.
        if (digest_ && digest_->hashed_bytes() != existing) {
            if (existing == 0) {
                digest_->reset();
            } else {
                auto absorbed =
                    rt_.run_blocking([this, existing](std::stop_token) {
                           return digest_->absorb_existing(order_.path, existing);
                       }).get();
                // If the kept bytes cannot be hashed, the digest restarts. Its hashed count then
                // stays below the file length, and verify() meets that by reading the whole file
                // back.
                if (!absorbed || !*absorbed) digest_->reset();
            }
        }

        network::HttpRequest request;
        request.url = order_.url;
        // Asks for the open-ended tail starting at the first byte not kept.
        if (existing > 0) request.range = {{existing, std::nullopt}};
        request.head_timeout = timings_.package_head_timeout;
        request.stall_timeout = timings_.package_stall_timeout;
        PartSink file(order_.path, existing, progress_);
        // The watcher records open and write errors of the file, and these are consulted below to
        // judge a failed attempt.
        network::WatchedSink sink(file);
        // The size bounds the file: a host sending more never fills the disk.
        network::SizeCheck size(order_.cap, order_.exact_size, existing);
        network::BodyHandling handling{&sink, {&size}, [&](std::size_t n) {
                                           if (progress_.stored) progress_.stored(n, sink.declared_length());
                                       }};
        if (digest_) handling.checks.push_back(&*digest_);
        const auto response = pick.client->send(request, handling, stop_);

        // Each failed attempt is logged with the library's own words; the
        // player sees the last one's, in the text table's.
        const auto log_attempt = [&](std::string_view what) {
            log::warn(log::target::kHandlers, "{}: attempt {} of {} on route {} failed: {}", log_name(order_.subject),
                      k + 1, order_.attempts, route_label(route, texts::kEnglishStatus), log::escape_controls(what));
        };
        // HTTP 416 (Range Not Satisfiable) on a resumed download means the kept bytes cannot be
        // continued. It leads to a restart instead of a status failure, and it is not logged.
        const bool restart = order_.resume && response && response->status == 416;
        // Cancellations are not logged as failed attempts.
        if (!response && response.error().kind != network::HttpError::Kind::Cancelled) {
            log_attempt(response.error().message);
        }
        if (response && !response->success() && !restart) log_attempt("HTTP " + network::status_text(response->status));

        if (response) {
            if (response->success()) {
                // Marks the route as served. The body is still checked by verify() in run().
                routes_.served(pick.index, true);
                return Verdict::Complete;
            }
            if (restart) {
                // The part file is no prefix of what the host has: from the start.
                fs::remove_quietly(order_.path);
                dropped(existing);
                if (digest_) digest_->reset();
                // The restart uses up this attempt but does not wait.
                return Verdict::Again;
            }
            last_problem_ = problem::Status{response->status, route};
            routes_.served(pick.index, false);
            return again_after(timings_.retry_after_bad_status, last);
        }

        using Kind = network::HttpError::Kind;
        const auto& error = response.error();
        // A stop is checked before the other causes, so an error caused by stopping is never
        // recorded as a problem.
        if (stop_.stop_requested() || error.kind == Kind::Cancelled) return Verdict::Stopped;
        if (sink.open_error()) {
            last_problem_ = problem::FileUnopened{*sink.open_error()};
            // A file that cannot be opened ends the download at once, with no further attempts.
            return Verdict::Final;
        }
        if (sink.write_error() || error.kind == Kind::Write) {
            // Prefers the sink's own write error text, and uses the library's message when the
            // sink has none.
            last_problem_ = problem::FileUnwritten{sink.write_error().value_or(error.message)};
            return again_after(timings_.retry_after_broken_transfer, last);
        }
        if (size.exceeded()) {
            // Judged like a digest mismatch: the bytes go, the attempt is used.
            drop_file();
            last_problem_ = problem::TooLarge{order_.cap};
            return Verdict::Again;
        }
        // With an exact size, a body shorter than expected is treated as a broken transfer even if
        // a check failed. For example, exact 1000 with 600 bytes seen is short.
        const bool short_body = order_.exact_size && size.seen() < *order_.exact_size;
        if (error.kind == Kind::CheckFailed && !short_body) {
            // The whole body came, and is not the one published.
            routes_.served(pick.index, true);
            drop_file();
            last_problem_ = problem::DigestMismatch{};
            return Verdict::Again;
        }
        // Each kind of problem sets the wait before the next attempt. A timeout retries at once,
        // because the timeout already took its time.
        last_problem_ = transfer_problem(error, route);
        routes_.served(pick.index, false);
        return std::visit(Overloaded{
                              [&](const problem::TimedOut&) { return Verdict::Again; },
                              [&](const problem::Status&) {
                                  return again_after(timings_.retry_after_bad_status, last);
                              },
                              [&](const problem::Stalled&) {
                                  return again_after(timings_.retry_after_broken_transfer, last);
                              },
                              [&](const problem::Broken&) {
                                  return again_after(timings_.retry_after_broken_transfer, last);
                              },
                              [&](const auto&) { return again_after(timings_.retry_after_connect_failure, last); },
                          },
                          last_problem_);
    }

    // The file against its digest: hashed as it arrived, or read back once
    // when the bytes on disk were not all hashed (a part file already whole).
    Verdict verify() {
        // Without a digest, the transferred file is accepted as it is.
        if (!digest_) return Verdict::Complete;
        const std::uint64_t length = file_length(order_.path);
        // For example, a part file already whole at the start skipped the transfer and has 0 bytes
        // hashed. Its full length is therefore read back here.
        if (digest_->hashed_bytes() != length) {
            auto absorbed = rt_.run_blocking([this, length](std::stop_token) {
                                   return digest_->absorb_existing(order_.path, length);
                               }).get();
            if (!absorbed) {
                // The outer result failed, meaning the blocking job itself failed. This ends the
                // download with no retry.
                last_problem_ = problem::JobFailed{absorbed.error()};
                return Verdict::Final;
            }
            if (!*absorbed) {
                // The inner result failed, meaning the file could not be read for hashing. The
                // digest restarts and the next attempt tries again.
                last_problem_ = problem::DigestUnreadable{absorbed->error()};
                digest_->reset();
                return Verdict::Again;
            }
        }
        if (digest_->matches()) return Verdict::Complete;
        drop_file();
        last_problem_ = problem::DigestMismatch{};
        return Verdict::Again;
    }

    const FetchOrder& order_;
    RouteSource& routes_;
    const DownloadTimings& timings_;
    const FetchProgress& progress_;
    runtime::TaskRuntime& rt_;
    const runtime::StopCondition& stop_;
    std::optional<network::Sha256Check> digest_;
    // Starts as NothingKnown, so a failure with no attempt made still names a problem.
    failure::DownloadProblem last_problem_ = problem::NothingKnown{};
};

}  // namespace

// The checks run in order. A received head with a non-2xx status is a Status whatever the error
// kind, for example a 503. After that come a head timeout and then a stall. A 2xx head followed by
// a dropped connection is Broken, and a failure with no head at all is Unreachable.
failure::DownloadProblem transfer_problem(const network::HttpError& error, const Route& route) {
    using Kind = network::HttpError::Kind;
    const bool answered = error.head_received();
    if (answered && (error.status < 200 || error.status >= 300)) return problem::Status{error.status, route};
    if (error.kind == Kind::HeadTimeout) return problem::TimedOut{transfer_failure(error), route};
    if (error.kind == Kind::Stall) return problem::Stalled{transfer_failure(error), route};
    if (answered) return problem::Broken{transfer_failure(error), route};
    return problem::Unreachable{transfer_failure(error), route};
}

std::expected<void, FetchFailure> fetch_to_file(const FetchOrder& order, RouteSource& routes,
                                                const DownloadTimings& timings, const FetchProgress& progress,
                                                runtime::TaskRuntime& rt, const runtime::StopCondition& stop) {
    // All arguments are held by reference only for the duration of this call.
    return Download(order, routes, timings, progress, rt, stop).run();
}

}  // namespace qor::updater

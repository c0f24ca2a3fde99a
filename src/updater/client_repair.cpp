/*
 * Checks an installed game folder against the ZIP archives it came from and rewrites the files
 * that differ. survey_client reads each archive's central directory through HTTP Range requests,
 * or from a whole copy downloaded into the game folder when the host ignores Range or publisher
 * trust is on. It keeps each path's entry from the latest archive and compares sizes and CRC-32s
 * on the blocking pool. repair_client then fetches only each damaged entry's byte span into an
 * EntryRestore, using whole copies the same way. ClientSurvey.whole_copies holds those copies
 * across both steps; drop_whole_copies deletes them.
 */
#include "updater/client_repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "archive/archive_path.hpp"
#include "archive/entry_restore.hpp"
#include "archive/extract.hpp"
#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "network/transfer.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

using Clock = std::chrono::steady_clock;

// An archive fetched whole (its host ignored Range) may be this large at most
// when neither the manifest nor the patch item names its size.
constexpr std::uint64_t kMaxWholeArchive = 4ull * 1024 * 1024 * 1024;
// Room for the local header's name and extra field beyond the directory's
// own record, and a data descriptor.
constexpr std::uint64_t kLocalHeaderSlack = 0xFFFF + 64;

// A zero whole gives 1, so a repair whose bytes all come from whole copies (total 0) shows as
// complete instead of dividing by zero; 3 of 4 gives 0.75.
float ratio(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 1.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// Where an entry's bytes lie in its archive: the local header and data, and
// at most a data descriptor after them.
std::pair<std::uint64_t, std::uint64_t> entry_span(const archive::ZipEntry& entry) {
    // The span ends at the directory's span_end unless that lies beyond header, name, slack and
    // compressed data, so a directory naming an overly long span never makes a request larger than
    // the entry could need.
    const std::uint64_t most = entry.local_header_offset + archive::kLocalHeaderFixedBytes + entry.name.size() +
                               kLocalHeaderSlack + entry.compressed_size;
    return {entry.local_header_offset, std::min(entry.span_end, most)};
}

// The ways reading a remote archive ends: bytes, a host that ignored Range,
// or a failure to report.
struct RangeIgnored {};
using Fetched = std::expected<std::string, std::variant<RangeIgnored, Failure>>;

// A received head with a non-2xx status becomes ArchiveStatus with that code; anything else, no
// head or a failure after a 2xx head, is reported as unreachable with the transfer's own text.
Failure transfer_failed(const ArchiveSource& source, const network::HttpError& error) {
    if (error.head_received() && (error.status < 200 || error.status >= 300)) {
        return failure::ArchiveStatus{source.label, error.status};
    }
    return failure::ArchiveUnreachable{source.label, transfer_failure(error)};
}

network::HttpRequest ranged(const ArchiveSource& source, std::uint64_t first, std::uint64_t end,
                            const DownloadTimings& timings) {
    network::HttpRequest request;
    request.url = source.url;
    // HTTP ranges are inclusive, so [first, end) is asked for as first through end - 1; e.g. [100,
    // 200) asks for bytes 100 to 199.
    request.range = std::pair{first, std::optional<std::uint64_t>(end - 1)};
    request.head_timeout = timings.package_head_timeout;
    request.stall_timeout = timings.package_stall_timeout;
    // The cap is also what exposes a host ignoring Range: a full 200 answer larger than the part
    // fails as TooLarge, which fetch_range turns into RangeIgnored.
    request.max_body_bytes = end - first;
    return request;
}

// Bytes [first, end) of a remote archive, in memory.
Fetched fetch_range(const ArchiveSource& source, std::uint64_t first, std::uint64_t end, const DownloadTimings& timings,
                    const runtime::StopCondition& stop) {
    auto response = source.client.send(ranged(source, first, end, timings), stop);
    if (!response) {
        // A whole archive where a part was asked for outgrows the cap.
        if (response.error().kind == network::HttpError::Kind::TooLarge && response.error().status == 200) {
            return std::unexpected(RangeIgnored{});
        }
        return std::unexpected(transfer_failed(source, response.error()));
    }
    if (response->status == 200) {
        // The whole archive, small enough to have come along: the part is in it.
        if (response->body.size() < end) return std::unexpected(RangeIgnored{});
        return response->body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
    }
    if (response->status != 206) return std::unexpected(Failure{failure::ArchiveStatus{source.label, response->status}});
    // A 206 must carry exactly the requested count, so a host honouring only part of the range is
    // refused rather than misread as directory bytes.
    if (response->body.size() != end - first) {
        return std::unexpected(Failure{failure::ArchiveRefused{source.label, "the host sent another part than asked"}});
    }
    return std::move(response->body);
}

// The archive's length: from the manifest or the patch item, else a HEAD request.
std::expected<std::uint64_t, std::variant<RangeIgnored, Failure>> archive_size(const ArchiveSource& source,
                                                                               const runtime::StopCondition& stop) {
    // A declared size skips the HEAD request.
    if (source.size) return *source.size;
    auto head = source.client.head(source.url, stop);
    if (!head) return std::unexpected(transfer_failed(source, head.error()));
    if (!head->success()) return std::unexpected(Failure{failure::ArchiveStatus{source.label, head->status}});
    if (auto length = head->content_length()) return *length;
    return std::unexpected(RangeIgnored{});  // no length: the whole archive tells it
}

// The directory from the archive's tail, through `read(first, end)`.
template <typename Read>
std::expected<archive::ZipDirectory, std::variant<RangeIgnored, Failure>> read_directory(const ArchiveSource& source,
                                                                                std::uint64_t size, Read read) {
    // The tail is the last kDirectoryTailBytes, or the whole archive when it is shorter; min keeps
    // the offset at zero, so a 100-byte archive is read from 0.
    const std::uint64_t tail_offset = size - std::min(size, archive::kDirectoryTailBytes);
    auto tail = read(tail_offset, size);
    if (!tail) return std::unexpected(tail.error());
    const auto location = archive::locate_directory(*tail, tail_offset, size);
    if (!location) return std::unexpected(Failure{failure::ArchiveRefused{source.label, location.error()}});
    std::string bytes;
    // When the directory begins inside the tail already read, it is cut from it; otherwise one
    // more read fetches exactly the directory's bytes.
    if (location->offset >= tail_offset) {
        bytes = tail->substr(static_cast<std::size_t>(location->offset - tail_offset),
                             static_cast<std::size_t>(location->size));
    } else {
        auto more = read(location->offset, location->offset + location->size);
        if (!more) return std::unexpected(more.error());
        bytes = std::move(*more);
    }
    auto directory = archive::parse_directory(bytes, *location, size);
    if (!directory) return std::unexpected(Failure{failure::ArchiveRefused{source.label, directory.error()}});
    return std::move(*directory);
}

// The whole archive into a file of the game folder's own (never one an
// archive could name), checked against its size and SHA-256 when known.
std::expected<std::filesystem::path, Failure> fetch_whole(const ArchiveSource& source, std::size_t index,
                                                          const std::filesystem::path& game_dir,
                                                          const DownloadTimings& timings,
                                                          const runtime::StopCondition& stop) {
    // A name of this run's own: checks that only read the folder may run in
    // two launchers at once. Copies left by a run that was killed go once
    // nothing has written them for a while.
    const auto base = archive::package_part_path(game_dir, fmt::format("repair-{}-{}", index, source.label));
    fs::remove_stale_temporaries(base, std::chrono::minutes(10));
    const auto path = fs::unique_temporary_sibling(base);
    log::info(log::target::kHandlers, "Fetching archive {} whole", source.label);
    network::FileSink sink(path);
    // The limit is the declared size, or kMaxWholeArchive when none is declared; the declared size
    // is also handed to the check to compare against.
    network::SizeCheck size(source.size.value_or(kMaxWholeArchive), source.size);
    std::optional<network::Sha256Check> digest;
    network::BodyHandling body;
    body.sink = &sink;
    body.checks.push_back(&size);
    // A blank or all-space digest counts as none, so no SHA-256 check is added.
    if (source.sha256 && !strings::trim_unicode_space(*source.sha256).empty()) {
        digest.emplace(*source.sha256);
        body.checks.push_back(&*digest);
    }
    network::HttpRequest request;
    request.url = source.url;
    request.head_timeout = timings.package_head_timeout;
    request.stall_timeout = timings.package_stall_timeout;
    auto response = source.client.send(request, body, stop);
    // A failed or non-2xx download deletes the partial file before reporting, since its path is
    // not yet recorded in whole_copies for drop_whole_copies to find.
    if (!response || !response->success()) {
        fs::remove_quietly(path);
        if (!response) return std::unexpected(transfer_failed(source, response.error()));
        return std::unexpected(failure::ArchiveStatus{source.label, response->status});
    }
    return path;
}

// Bytes [first, end) of a whole copy on disk.
Fetched read_local(const std::filesystem::path& path, std::uint64_t first, std::uint64_t end) {
    // Every failure here is reported as the copy's own file failing, carrying the mapping's or the
    // bounds check's text.
    const auto failed = [&](std::string text) {
        const archive::ArchiveError error{archive::ArchiveError::Kind::Other, std::move(text)};
        return std::unexpected(Failure{failure::RepairFileFailed{fs::display(path), error}});
    };
    auto mapped = platform::MappedFile::open(path, kMaxWholeArchive);
    if (!mapped) return failed(mapped.error());
    const auto bytes = mapped->bytes();
    // The span is checked against the mapped length before copying, and first > end is refused
    // too, so end - first cannot wrap.
    if (end > bytes.size() || first > end) return failed("archive shorter than its directory says");
    return std::string(reinterpret_cast<const char*>(bytes.data() + first), static_cast<std::size_t>(end - first));
}

// Paths are compared lowercased in ASCII, so "Data/A.pak" and "data/a.pak" from two archives are
// one file and the later source's entry wins.
std::string key_of(const std::filesystem::path& relative) { return strings::to_lower_ascii(fs::display(relative)); }

// What a file on disk is against its entry; the CRC-32 is left to the caller.
std::optional<FileDamage> damage_before_content(const std::filesystem::path& path, const archive::ZipEntry& entry) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing path, a folder, or one whose status cannot be read counts as Missing; a file of
    // another length is WrongSize without reading it.
    if (ec || !std::filesystem::is_regular_file(status)) return FileDamage::Missing;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return FileDamage::Missing;
    if (size != entry.size) return FileDamage::WrongSize;
    // No damage yet means the size matches, and only the CRC-32 can tell.
    return std::nullopt;
}

// Streams a ranged body into an entry's restore; a host answering with the
// whole archive instead is told apart.
class RestoreSink final : public network::BodySink {
public:
    RestoreSink(archive::EntryRestore& restore, std::function<void(std::size_t)> on_bytes)
        : restore_(restore), on_bytes_(std::move(on_bytes)) {}
    bool range_ignored() const { return range_ignored_; }
    const std::optional<archive::ArchiveError>& refusal() const { return refusal_; }

    // Anything but 206 stops the transfer before a byte reaches the restore, and records why, so
    // repair_client switches to a whole copy instead of reporting a stream error.
    std::expected<void, network::HttpError> begin(const network::HttpResponse& head) override {
        if (head.status != 206) {
            range_ignored_ = true;
            return std::unexpected(network::HttpError{network::HttpError::Kind::Stream, "the host ignored Range"});
        }
        return {};
    }
    std::expected<void, network::HttpError> write(std::string_view chunk) override {
        // A refusal by the restore is kept apart from transport failures so the caller reports the
        // archive error itself.
        if (auto fed = restore_.feed(chunk); !fed) {
            refusal_ = fed.error();
            return std::unexpected(network::HttpError{network::HttpError::Kind::Write, fed.error().text});
        }
        // Bytes count toward progress only once the restore has accepted them.
        on_bytes_(chunk.size());
        return {};
    }
    std::expected<void, network::HttpError> finish() override { return {}; }

private:
    archive::EntryRestore& restore_;
    std::function<void(std::size_t)> on_bytes_;
    bool range_ignored_ = false;
    std::optional<archive::ArchiveError> refusal_;
};

}  // namespace

// Sums the spans still to fetch by range, skipping files whose archive already has a whole copy on
// disk; two such entries with spans of 1000 and 500 give 1500.
std::uint64_t ClientSurvey::bytes_to_fetch() const {
    std::uint64_t total = 0;
    for (const auto& file : damaged) {
        if (!whole_copies[file.source].empty()) continue;
        const auto [first, end] = entry_span(file.entry);
        total += end - first;
    }
    return total;
}

std::vector<DamagedFileReport> ClientSurvey::report() const {
    std::vector<DamagedFileReport> out;
    for (const auto& file : damaged) out.push_back({fs::display(file.relative), file.damage});
    return out;
}

std::expected<ClientSurvey, Failure> survey_client(std::vector<ArchiveSource> sources,
                                                   const std::filesystem::path& game_dir, const PublisherTrust& trust,
                                                   const DownloadTimings& timings, runtime::TaskRuntime& rt,
                                                   const runtime::StopCondition& stop,
                                                   const RepairProgress& progress) {
    ClientSurvey survey;
    survey.sources = std::move(sources);
    // whole_copies is indexed like sources; an empty path means that archive is read by range.
    survey.whole_copies.resize(survey.sources.size());
    // Every early return goes through fail, so whole copies already downloaded are deleted.
    const auto fail = [&](Failure failure) -> std::expected<ClientSurvey, Failure> {
        drop_whole_copies(survey);
        return std::unexpected(std::move(failure));
    };
    const std::size_t count = survey.sources.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Reading directories fills the first 30% of the bar, checking files the other 70%.
        progress(step::ReadingArchives{i, count}, 0.3f * ratio(i, count));
        const ArchiveSource& source = survey.sources[i];
        std::expected<archive::ZipDirectory, std::variant<RangeIgnored, Failure>> directory =
            std::unexpected(RangeIgnored{});
        // With publisher trust on, an archive without a signed digest is refused, and one with it
        // is never read by range: its directory comes from a whole copy whose SHA-256 fetch_whole
        // checks.
        if (trust.on()) {
            if (auto refused = missing_signed_digest(source.label, source.sha256, trust)) {
                return fail(failure::UpdateSignature{std::move(*refused)});
            }
            // Left as "Range ignored": the whole archive is fetched and checked below.
        } else if (auto size = archive_size(source, stop)) {
            // A host without Range support, or without a length, yields RangeIgnored here and is
            // retried below from a whole copy.
            directory = read_directory(source, *size, [&](std::uint64_t first, std::uint64_t end) {
                return fetch_range(source, first, end, timings, stop);
            });
        } else {
            directory = std::unexpected(size.error());
        }
        // A stop is checked after the reads, so a stopped transfer's error is not reported as the
        // archive's.
        if (stop.stop_requested()) return fail(failure::JobCrashed{"stopped"});
        if (!directory && std::holds_alternative<RangeIgnored>(directory.error())) {
            auto whole = fetch_whole(source, i, game_dir, timings, stop);
            if (!whole) return fail(whole.error());
            // The copy is recorded before its size is read, so fail deletes it on any later error.
            survey.whole_copies[i] = *whole;
            std::error_code ec;
            const auto size = std::filesystem::file_size(*whole, ec);
            if (ec) return fail(failure::ArchiveRefused{source.label, fs::io_error_text(ec)});
            directory = read_directory(source, size, [&](std::uint64_t first, std::uint64_t end) {
                return read_local(*whole, first, end);
            });
        }
        // Any RangeIgnored was replaced by the read from the whole copy, which only fails with
        // Failure, so the error left is a Failure.
        if (!directory) return fail(std::get<Failure>(directory.error()));
        survey.directories.push_back(std::move(*directory));
    }

    // Each file's newest entry: later sources replace earlier ones.
    std::vector<DamagedFile> expected;
    std::map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < count; ++i) {
        for (const archive::ZipEntry& entry : survey.directories[i].entries) {
            if (entry.is_folder()) continue;
            // Names safe_archive_path rejects, and symbolic links, fail the whole survey rather
            // than being skipped.
            auto relative = archive::safe_archive_path(entry.name);
            if (!relative) {
                return fail(failure::ArchiveRefused{survey.sources[i].label,
                                                    fmt::format("refused file name {}", entry.name)});
            }
            if (entry.is_symbolic_link()) {
                return fail(failure::ArchiveRefused{survey.sources[i].label,
                                                    fmt::format("refused symbolic link {}", entry.name)});
            }
            // Paths kept_from_archives accepts are not expected, so they are never reported or
            // rewritten.
            if (archive::kept_from_archives(*relative)) continue;
            // Each file starts as Missing; its damage is set once it is checked.
            DamagedFile file{*relative, i, entry, FileDamage::Missing};
            const std::string key = key_of(*relative);
            // A later entry for the same key replaces the earlier one in place, so expected keeps
            // the first archive's order but the last archive's entry.
            if (auto found = by_key.find(key); found != by_key.end()) {
                expected[found->second] = std::move(file);
            } else {
                by_key.emplace(key, expected.size());
                expected.push_back(std::move(file));
            }
        }
    }

    // Sizes first, then the CRC-32 of each file of the right size, a few at
    // a time on the blocking pool, reported in list order.
    const auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // The flag is set whenever this function returns, so CRC jobs still on the pool stop reading
    // once nobody will collect them; the shared_ptr keeps the flag alive for those jobs.
    struct AbandonOnExit {
        std::atomic<bool>& flag;
        ~AbandonOnExit() { flag.store(true); }
    } abandon_on_exit{*abandoned};
    using CrcJob = std::future<std::expected<std::expected<std::uint32_t, std::string>, std::string>>;
    std::deque<std::pair<std::size_t, CrcJob>> running;
    // At least two jobs run at once, and more where more hardware threads are reported;
    // hardware_concurrency may report 0.
    const std::size_t parallel = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t files = expected.size();
    std::size_t next = 0, done = 0;
    // Either error layer of the job, or a CRC-32 other than the entry's, marks the file
    // WrongContent.
    const auto settle = [&](std::size_t k, const std::expected<std::expected<std::uint32_t, std::string>, std::string>& crc) {
        DamagedFile& file = expected[k];
        if (crc && *crc && **crc == file.entry.crc32) return;
        file.damage = FileDamage::WrongContent;  // an unreadable file counts as damaged too
        survey.damaged.push_back(file);
    };
    while (done < files) {
        if (stop.stop_requested()) return fail(failure::JobCrashed{"stopped"});
        // Files are started in list order until parallel jobs are queued; those failing the size
        // check are settled at once without a job.
        while (next < files && running.size() < parallel) {
            const std::size_t k = next++;
            const auto path = game_dir / expected[k].relative;
            if (const auto damage = damage_before_content(path, expected[k].entry)) {
                expected[k].damage = *damage;
                survey.damaged.push_back(expected[k]);
                ++done;
                continue;
            }
            running.emplace_back(k, rt.run_blocking([path, abandoned](std::stop_token job_stop) {
                return archive::file_crc32(path, runtime::StopCondition(job_stop, abandoned));
            }));
        }
        // Nothing is running only when every remaining file was settled by its size, so done has
        // reached files and the loop ends.
        if (running.empty()) continue;
        // Bounded by the job: it reads one file to its end, or gives up at a stop.
        while (running.front().second.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (stop.stop_requested()) return fail(failure::JobCrashed{"stopped"});
        }
        // Only the oldest job is collected, so results and progress follow list order even when
        // later jobs finish first.
        auto [k, job] = std::move(running.front());
        running.pop_front();
        settle(k, job.get());
        ++done;
        progress(step::CheckingFiles{done, files}, 0.3f + 0.7f * ratio(done, files));
    }
    survey.files_checked = files;
    // Size failures are pushed ahead of earlier files' CRC results, so the list is sorted by path
    // to give a fixed order.
    std::sort(survey.damaged.begin(), survey.damaged.end(),
              [](const DamagedFile& a, const DamagedFile& b) { return a.relative < b.relative; });
    return survey;
}

std::expected<RepairResult, Failure> repair_client(ClientSurvey& survey, const std::filesystem::path& game_dir,
                                                   const DownloadTimings& timings,
                                                   const runtime::StopCondition& stop,
                                                   const RepairProgress& progress) {
    RepairResult result;
    // total leaves out files served from whole copies and is fixed here, so the bar and time left
    // measure only ranged downloads.
    const std::uint64_t total = survey.bytes_to_fetch();
    const std::size_t count = survey.damaged.size();
    const auto started = Clock::now();
    network::SpeedMeter meter(0, started);
    auto last_report = started;
    // Reports at most once per progress_interval unless now is set; time left is bytes still to
    // fetch over the meter's speed, e.g. 3,000,000 left at a speed of 1,000,000 gives 3.
    const auto report = [&](std::size_t files_done, bool now) {
        const auto at = Clock::now();
        if (!now && at - last_report < timings.progress_interval) return;
        last_report = at;
        const double speed = meter.sample(result.bytes_fetched, at);
        std::optional<std::uint64_t> remaining;
        // The check keeps total - bytes_fetched from wrapping and gives no time left until a speed
        // is measured.
        if (speed > 0 && total >= result.bytes_fetched) {
            remaining = static_cast<std::uint64_t>(static_cast<double>(total - result.bytes_fetched) / speed);
        }
        progress(step::Repairing{files_done, count, result.bytes_fetched, total, static_cast<std::uint64_t>(speed), remaining},
                 ratio(result.bytes_fetched, total));
    };

    // What is in place stays: the next repair finds fewer damaged files.
    const auto stopped = [&] {
        result.complete = false;
        return result;
    };

    for (std::size_t k = 0; k < count; ++k) {
        const DamagedFile& file = survey.damaged[k];
        const ArchiveSource& source = survey.sources[file.source];
        const std::string path = fs::display(file.relative);
        // Reported before each file, with k files done, whatever the interval.
        report(k, true);
        if (stop.stop_requested()) return stopped();
        const archive::ZipEntry& entry = file.entry;
        // The restore is begun before any byte is fetched, so a file that cannot be replaced fails
        // before its download.
        auto restore = archive::EntryRestore::begin(game_dir, entry, stop);
        if (!restore && stop.stop_requested()) return stopped();  // it waited for a locked file
        if (!restore) return std::unexpected(failure::RepairFileFailed{path, restore.error()});
        const auto [first, end] = entry_span(entry);

        // A whole copy made by the survey, or earlier in this loop for another file of the same
        // archive, is read instead of fetching.
        bool from_whole = !survey.whole_copies[file.source].empty();
        if (!from_whole) {
            RestoreSink sink(*restore, [&](std::size_t n) {
                result.bytes_fetched += n;
                report(k, false);
            });
            network::BodyHandling body;
            body.sink = &sink;
            auto request = ranged(source, first, end, timings);
            auto response = source.client.send(request, body, stop);
            // A stop is checked before the sink's flags, so an interrupted stream counts as
            // stopped rather than failed.
            if (stop.stop_requested()) return stopped();
            if (sink.refusal()) return std::unexpected(failure::RepairFileFailed{path, *sink.refusal()});
            if (sink.range_ignored()) {
                // The host ignores Range: the whole archive, once, for every file of it.
                auto whole = fetch_whole(source, file.source, game_dir, timings, stop);
                if (stop.stop_requested()) return stopped();
                if (!whole) return std::unexpected(whole.error());
                survey.whole_copies[file.source] = *whole;
                from_whole = true;
                restore = std::unexpected(archive::ArchiveError{});  // lets go of the file before beginning it again
                restore = archive::EntryRestore::begin(game_dir, entry, stop);
                if (!restore) return std::unexpected(failure::RepairFileFailed{path, restore.error()});
            } else if (!response) {
                return std::unexpected(transfer_failed(source, response.error()));
            } else if (response->status != 206) {
                return std::unexpected(failure::ArchiveStatus{source.label, response->status});
            }
        }
        // The entry's span is cut from the mapped copy and fed in one piece; read_local fails only
        // with Failure, which get takes out.
        if (from_whole) {
            auto bytes = read_local(survey.whole_copies[file.source], first, end);
            if (!bytes) return std::unexpected(std::get<Failure>(bytes.error()));
            if (auto fed = restore->feed(*bytes); !fed) return std::unexpected(failure::RepairFileFailed{path, fed.error()});
        }
        // finish has the last word: a restore failing here fails the repair under the file's path.
        if (auto finished = restore->finish(); !finished) {
            return std::unexpected(failure::RepairFileFailed{path, finished.error()});
        }
        log::info(log::target::kHandlers, "Repaired {} from {}", path, source.label);
        ++result.files_repaired;
    }
    // A final report with every file counted, whatever the interval.
    report(count, true);
    return result;
}

// Deletes each whole copy downloaded by the survey or repair, ignoring errors; empty entries mark
// archives read by range and are skipped.
void drop_whole_copies(const ClientSurvey& survey) {
    for (const auto& path : survey.whole_copies) {
        if (!path.empty()) fs::remove_quietly(path);
    }
}

}  // namespace qor::updater

#pragma once

// Repair of an installed client. Every file the launcher installed came out
// of an archive it can still reach (the manifest's packages, then the
// patches up to the installed version); each archive's central directory,
// read with a Range request or two at its end, says what each file must be
// (size and CRC-32) and where its bytes lie. A survey checks every such file;
// a repair fetches only the damaged ones' entries. Files no archive holds
// (Config.toml, screenshots, logs, plugins) are never touched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_directory.hpp"
#include "network/http_client.hpp"
#include "runtime/stop_condition.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// One archive the installed client's files came from, with its route.
struct ArchiveSource {
    std::string label;  // the package id or the patch version, as reports name it
    std::string url;
    std::optional<std::uint64_t> size;    // from the manifest or the patch item
    std::optional<std::string> sha256;    // checked when the whole archive has to be fetched
    network::HttpClient client;
};

struct DamagedFile {
    std::filesystem::path relative;
    std::size_t source = 0;  // index into the survey's sources
    archive::ZipEntry entry;
    FileDamage damage = FileDamage::Missing;
};

struct ClientSurvey {
    std::vector<ArchiveSource> sources;
    std::vector<archive::ZipDirectory> directories;  // one per source
    // Per source: empty, or the whole archive, fetched because its host
    // ignored Range; entries are then read from it.
    std::vector<std::filesystem::path> whole_copies;
    std::size_t files_checked = 0;
    std::vector<DamagedFile> damaged;

    // What a repair will fetch: each damaged entry's bytes (nothing more for
    // those whose whole archive is already here).
    std::uint64_t bytes_to_fetch() const;
    std::vector<DamagedFileReport> report() const;
};

// Progress of a survey or repair, as it is reported.
using RepairProgress = std::function<void(Step step, float fraction)>;

// Reads every source's directory and checks every file they name in
// `game_dir`: missing, wrong size, or wrong CRC-32 (hashed on the blocking
// pool). A directory that lies about its archive, or names a file the
// launcher refuses to write, fails the survey before anything is written.
// With signing on (`trust`) every directory is read from its whole archive
// checked against the SHA-256 its signed document names: which archive is
// newest for a file decides what is restored, and the repair then takes its
// bytes from those same checked copies.
std::expected<ClientSurvey, Failure> survey_client(std::vector<ArchiveSource> sources,
                                                   const std::filesystem::path& game_dir, const PublisherTrust& trust,
                                                   const DownloadTimings& timings, runtime::TaskRuntime& rt,
                                                   const runtime::StopCondition& stop,
                                                   const RepairProgress& progress);

struct RepairResult {
    std::size_t files_repaired = 0;
    std::uint64_t bytes_fetched = 0;
    bool complete = true;  // false: a stop or pause ended it before the last file
};

// Brings back every damaged file of the survey: its entry's bytes with one
// Range request, inflated and checked as they arrive, then put in place as
// extraction does. A host that ignores Range gives its whole archive once
// (checked against its SHA-256 when known). Stopped or killed at any point,
// each file is either as it was or whole.
std::expected<RepairResult, Failure> repair_client(ClientSurvey& survey, const std::filesystem::path& game_dir,
                                                   const DownloadTimings& timings,
                                                   const runtime::StopCondition& stop,
                                                   const RepairProgress& progress);

// Deletes the whole archives a survey or repair fetched.
void drop_whole_copies(const ClientSurvey& survey);

}  // namespace qor::updater

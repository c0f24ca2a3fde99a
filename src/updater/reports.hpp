#pragma once

// Reports of the updater and installer jobs: facts, never sentences. A job
// sends progress (a step of updater/steps.hpp) and ends with exactly one
// final report, a failure of updater/problems.hpp among them. The words come
// from the player's text table where a report is shown (the window's status
// line, qor-cli, the log; updater/report_text.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "documents/version_info.hpp"
#include "runtime/channel.hpp"
#include "updater/problems.hpp"
#include "updater/steps.hpp"

namespace qor::updater {

// ---- Reports while a job runs ------------------------------------------------

struct Progress {
    Step step;
    float fraction = 0;
    bool operator==(const Progress&) const = default;
};
struct VersionChanged {
    std::string version;
    bool operator==(const VersionChanged&) const = default;
};
struct InstallProgress {
    Step step;                    // ProbingNodes, then Installing
    std::optional<Route> route;   // none while the routes are measured
    std::uint64_t total_bytes = 0;  // 0 leaves the stored total unchanged
    std::uint64_t bytes_done = 0;
    float fraction = 0;
    bool operator==(const InstallProgress&) const = default;
};

// ---- The one report each job ends with -----------------------------------

struct VersionChecked {
    std::string current_version;
    std::string latest_version;
    std::string notice;
    std::vector<documents::PatchItem> patches;
    bool forced = false;
    bool operator==(const VersionChecked&) const = default;
};

// Whether the core files were really checked: a list that could not be had
// lets the player go on, but is not reported as a passed check.
enum class CoreFileList { Checked, Unavailable };

struct UpdateFinished {
    std::string version;
    bool patched = false;  // patches were applied (else nothing was there to patch)
    CoreFileList core_files = CoreFileList::Checked;
    bool operator==(const UpdateFinished&) const = default;
};
struct InstallProbed {
    std::string target_version;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::size_t package_count = 0;
    std::size_t packages_done = 0;
    Route route;
    bool operator==(const InstallProbed&) const = default;
};
struct InstallPaused {
    std::size_t packages_done = 0;
    std::size_t package_count = 0;
    std::uint64_t bytes_on_disk = 0;
    std::uint64_t total_bytes = 0;
    float fraction = 0;
    bool operator==(const InstallPaused&) const = default;
};
struct InstallFinished {
    std::string version;
    bool operator==(const InstallFinished&) const = default;
};
struct UpdateFailed {
    Failure failure;
    bool operator==(const UpdateFailed&) const = default;
};

// What a whole-client check found wrong with one file.
enum class FileDamage { Missing, WrongSize, WrongContent };
struct DamagedFileReport {
    std::string path;
    FileDamage damage = FileDamage::Missing;
    bool operator==(const DamagedFileReport&) const = default;
};
// Every file the client's archives name was checked.
struct ClientChecked {
    std::string version;
    std::size_t files_checked = 0;
    std::vector<DamagedFileReport> damaged;
    std::uint64_t repair_bytes = 0;  // what a repair would fetch
    bool operator==(const ClientChecked&) const = default;
};
// The damaged files were brought back, and the core files checked again.
struct RepairFinished {
    std::string version;
    std::size_t files_repaired = 0;
    std::uint64_t bytes_fetched = 0;
    CoreFileList core_files = CoreFileList::Checked;
    bool operator==(const RepairFinished&) const = default;
};

// The player paused the repair; what is repaired stays, and the next repair
// checks again and fetches what is still damaged. `files_damaged` is 0 when
// the pause came before the check had found the damage.
struct RepairPaused {
    std::size_t files_repaired = 0;
    std::size_t files_damaged = 0;
    bool operator==(const RepairPaused&) const = default;
};

// A stop request (the launcher closing, Ctrl+C) ended the job before it
// finished; the job starter reports it, never the job.
struct JobStopped {
    bool operator==(const JobStopped&) const = default;
};

using FinalReport = std::variant<VersionChecked, UpdateFinished, InstallProbed, InstallPaused, InstallFinished,
                                 UpdateFailed, ClientChecked, RepairFinished, RepairPaused, JobStopped>;

// How a job ends: its one final report, or nothing when a stop request
// (the launcher closing) ended it first; the starter then reports JobStopped.
using JobEnd = std::optional<FinalReport>;

// Everything a job reports, in the order it happens; a FinalReport is
// always the last of a job's reports.
using UpdateEvent = std::variant<Progress, VersionChanged, InstallProgress, FinalReport>;

using UpdateSender = runtime::Sender<UpdateEvent>;

// What a running job may send: progress only. Its final report is its
// return value, so it cannot send one twice or forget it.
class ProgressSender {
public:
    explicit ProgressSender(UpdateSender tx) : tx_(std::move(tx)) {}
    void send(Progress progress) const { tx_.send(UpdateEvent{std::move(progress)}); }
    void send(InstallProgress progress) const { tx_.send(UpdateEvent{std::move(progress)}); }
    void send(VersionChanged changed) const { tx_.send(UpdateEvent{std::move(changed)}); }

private:
    UpdateSender tx_;
};

}  // namespace qor::updater

#pragma once

// The updater's flow, shared by the window and qor-cli: what the player is
// told, which job comes next after each report, and the one way to start a
// job so that it always ends with exactly one final report.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/guarded.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/events.hpp"
#include "updater/folder_lock.hpp"
#include "updater/requests.hpp"
#include "updater/status_line.hpp"

namespace qor::updater {

// What the launcher knows of the installed client and its updates.
struct UpdaterState {
    bool installed = false;                // the game folder holds a client
    std::string current_version;
    std::string latest_version;            // the newest version the update service named
    std::optional<std::string> target_version;  // named by the full-client manifest
    std::string notice;                    // announcement of the last version check
    std::vector<documents::PatchItem> pending_patches;
    bool forced_update = false;
    bool busy = false;                     // a check, patch run, integrity check or install probe runs
    bool downloading = false;              // the full-client download runs
    bool paused = false;                   // the full-client download was paused
    StatusLine status = line::Empty{};
    float progress = 0;                    // 0..1
    std::optional<Failure> last_error;     // shown in place of the status line
    bool core_files_unchecked = false;     // the last run could not get the core-file list
    // A check started after a failed core-file check: patches, then a repair
    // of what is damaged, then the core files again.
    bool repair_wanted = false;
    bool repairing = false;                // a repair runs: the player may pause it
    bool repair_paused = false;            // the player paused a repair; checking again resumes it
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;

    bool operator==(const UpdaterState&) const = default;
};

// Work a report asks for beyond the change of state.
struct FollowUp {
    enum class Kind {
        None,
        StartPatchRun,        // a forced update was found: it starts by itself
        OfferPatchRun,        // an optional update was found: the player decides
        StartIntegrityCheck,  // nothing to patch: verify the core files of `version`
        ReloadAndRecheck,     // a client was installed: rescan pictures and videos, check for updates
        StartRepair,          // bring back the damaged files of `version`, then verify the core files
    };
    Kind kind = Kind::None;
    std::string version;

    bool operator==(const FollowUp&) const = default;
};

FollowUp apply_report(UpdaterState& state, const UpdateEvent& event);

// The addresses the flow decides by.
struct UpdateAddresses {
    std::string update_api_url;
    std::string client_manifest_url;
};

// The jobs a check for updates starts.
struct CheckStart {
    bool version_check = false;  // whenever an update address is set (also without a client: the newest version)
    bool install_probe = false;  // no client, and a manifest address to read it from
};

// Starts a check: the status line and busy flag for what is found on disk
// and configured. Nothing starts while a job runs.
CheckStart begin_update_check(UpdaterState& state, bool installed, std::string current_version,
                              const UpdateAddresses& addresses);
// The pending patches are to be applied; false when nothing is pending or a job runs.
bool begin_patch_run(UpdaterState& state);
// The full-client download is to start; false while one runs or a job runs.
bool begin_full_download(UpdaterState& state);
// The running download is to pause; false when none runs.
bool begin_pause(UpdaterState& state);
// The running repair is to pause; false when none runs.
bool begin_repair_pause(UpdaterState& state);

// Writes a job's failure to the log, with the HTTP library's own sentence
// when a request failed (the player sees the text table's words).
void log_failure(const Failure& failure);

// A job as the starter runs it: its request, the sender of its progress,
// the runtime and its stop token; it returns its final report.
template <typename Request>
using Job = JobEnd (*)(const Request&, const ProgressSender&, runtime::TaskRuntime&, std::stop_token);

// Starts `job` on the runtime. Its final report goes to `tx` after its
// progress; a job that throws ends with a JobCrashed failure; a job ended by
// a stop request sends nothing more. The job runs holding the game folder
// (updater/folder_lock.hpp), so whatever it reads of the folder's version
// and state it reads once no other launcher can change them; a folder held
// by another launcher ends it at once with FolderInUse, nothing done.
template <typename Request>
void start_job(runtime::TaskRuntime& rt, Job<Request> job, Request request, UpdateSender tx) {
    rt.spawn([&rt, job, request = std::move(request), tx = std::move(tx)](std::stop_token stop) {
        const ProgressSender progress(tx);
        runtime::guarded(
            [&] {
                JobEnd end;
                {
                    auto hold = hold_game_folder(request.game_dir, folder_use(request));
                    end = hold ? job(request, progress, rt, stop) : JobEnd{UpdateFailed{hold.error()}};
                }  // let go before the report: whoever reads it finds the folder free
                if (end) {
                    if (const auto* failed = std::get_if<UpdateFailed>(&*end)) log_failure(failed->failure);
                    tx.send(UpdateEvent{std::move(*end)});
                }
            },
            [&](std::string failure) {
                const Failure crashed = failure::JobCrashed{std::move(failure)};
                log_failure(crashed);
                tx.send(UpdateEvent{FinalReport{UpdateFailed{crashed}}});
            });
    });
}

}  // namespace qor::updater

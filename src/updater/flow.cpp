/*
 * Keeps the updater's state machine: Apply is visited over each report and rewrites UpdaterState's
 * phase, status line, progress and versions, then returns a FollowUp naming the job to start next.
 * The begin_ functions move the state into a working phase only when nothing is busy, and refuse
 * otherwise. A repair after patches is carried as then_repair inside the CheckingVersion and
 * Patching phases; repair_planned reads it back, so a finished update, a core-file failure after
 * patches, or a check with nothing to patch turns into start_repair. resting keeps a paused
 * download paused after a probe.
 */
#include "updater/flow.hpp"

#include <algorithm>
#include <cmath>

#include "log/log.hpp"
#include "strings/utf8.hpp"
#include "updater/report_text.hpp"

namespace qor::updater {
namespace {

// NaN is mapped to 0 first because std::clamp hands NaN back unchanged, as both of its comparisons
// are false.
float clamp_fraction(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

// Blank means empty once Unicode spaces are trimmed, so an address or notice of only spaces counts
// as unset.
bool blank(std::string_view s) { return strings::trim_unicode_space(s).empty(); }

// Where a job ends when nothing follows it: a paused download stays paused
// through the probe that ran after it.
Phase resting(const Phase& phase) {
    if (const auto* probing = std::get_if<phase::ProbingClient>(&phase); probing && probing->download_paused) {
        return phase::DownloadPaused{};
    }
    return phase::Idle{};
}

// Only CheckingVersion and Patching carry the flag; in any other phase no repair is chained.
bool repair_planned(const Phase& phase) {
    if (const auto* checking = std::get_if<phase::CheckingVersion>(&phase)) return checking->then_repair;
    if (const auto* patching = std::get_if<phase::Patching>(&phase)) return patching->then_repair;
    return false;
}

struct Apply {
    UpdaterState& s;

    FollowUp operator()(const Progress& e) const {
        s.status = e.step;
        s.progress = clamp_fraction(e.fraction);
        return {};
    }

    FollowUp operator()(const VersionChanged& e) const {
        s.current_version = e.version;
        return {};
    }

    // A total of 0 leaves the earlier total in place, so a report without a declared length does
    // not wipe the byte count shown.
    FollowUp operator()(const InstallProgress& e) const {
        s.status = e.step;
        s.progress = clamp_fraction(e.fraction);
        s.downloaded_bytes = e.bytes_done;
        if (e.total_bytes != 0) s.total_bytes = e.total_bytes;
        return {};
    }

    // A FinalReport is itself a variant; visiting it with this same visitor dispatches to the
    // handler of the report it holds.
    FollowUp operator()(const FinalReport& e) const { return std::visit(*this, e); }

    // The newest version and a non-blank notice are kept even without a client; everything after
    // needs an installed one. then_repair is read here, before the phase is overwritten below.
    FollowUp operator()(const VersionChecked& e) const {
        s.latest_version = e.latest_version;
        if (!blank(e.notice)) s.notice = e.notice;
        if (!s.installed) return {};
        const bool then_repair = repair_planned(s.phase);
        s.current_version = e.current_version;
        s.pending_patches = e.patches;
        // An update counts as forced only when it has patches to force.
        s.forced_update = e.forced && !e.patches.empty();
        // With nothing to patch: a planned repair starts now, otherwise the core files of the
        // current version are verified.
        if (s.pending_patches.empty()) {
            if (then_repair) return start_repair(e.current_version);
            s.phase = phase::VerifyingCoreFiles{};
            s.status = line::UpToDateVerifying{e.current_version};
            s.progress = 0.85f;
            return {FollowUp::Kind::StartIntegrityCheck, e.current_version};
        }
        s.phase = phase::Idle{};
        s.progress = 0;
        s.status = line::UpdateFound{s.latest_version, s.pending_patches.size(), s.forced_update};
        // A repair applies the patches first, optional ones too.
        if (s.forced_update || then_repair) return {FollowUp::Kind::StartPatchRun, {}, then_repair};
        return {FollowUp::Kind::OfferPatchRun, {}};
    }

    // The last error is cleared because the repair is the answer to it.
    FollowUp start_repair(const std::string& version) const {
        s.phase = phase::Repairing{};
        s.last_error.reset();
        s.status = Step{step::ReadingArchives{}};
        s.progress = 0.02f;
        return {FollowUp::Kind::StartRepair, version};
    }

    FollowUp operator()(const UpdateFinished& e) const {
        // With a repair planned the patches are in, so the list is dropped and the repair runs
        // against the version just reached.
        if (repair_planned(s.phase)) {
            s.current_version = e.version;
            s.pending_patches.clear();
            s.forced_update = false;
            return start_repair(e.version);
        }
        return checked_through(e.version, e.core_files, e);
    }

    // A job that ended with the core files checked (or their list unavailable).
    FollowUp checked_through(const std::string& version, CoreFileList core_files, StatusLine status) const {
        s.current_version = version;
        s.pending_patches.clear();
        s.forced_update = false;
        s.phase = phase::Idle{};
        s.last_error.reset();
        s.progress = 1;
        s.status = std::move(status);
        s.core_files_unchecked = core_files == CoreFileList::Unavailable;
        return {};
    }

    FollowUp operator()(const InstallProbed& e) const {
        s.phase = resting(s.phase);
        s.target_version = e.target_version;
        if (s.latest_version.empty()) s.latest_version = e.target_version;
        s.total_bytes = e.total_bytes;
        s.downloaded_bytes = e.bytes_on_disk;
        // A total of 0 gives 0 rather than dividing by zero; e.g. 300 of 1200 bytes on disk gives
        // 0.25.
        s.progress = e.total_bytes == 0 ? 0.0f
                                        : clamp_fraction(static_cast<float>(static_cast<double>(e.bytes_on_disk) /
                                                                            static_cast<double>(e.total_bytes)));
        s.status = line::ClientFound{e.total_bytes, e.bytes_on_disk, e.package_count, e.packages_done, e.route};
        return {};
    }

    FollowUp operator()(const InstallPaused& e) const {
        s.phase = phase::DownloadPaused{};
        s.status = e;
        s.progress = clamp_fraction(e.fraction);
        return {};
    }

    FollowUp operator()(const InstallFinished& e) const {
        s.phase = phase::Idle{};
        s.installed = true;
        s.last_error.reset();
        s.current_version = e.version;
        s.progress = 1;
        s.status = line::Installed{e.version};
        return {FollowUp::Kind::ReloadAndRecheck, {}};
    }

    // Any other failure ends the job: the phase rests and the failure replaces the status line.
    FollowUp operator()(const UpdateFailed& e) const {
        // The patches went in but the core files still fail: that is what the repair is for.
        if (repair_planned(s.phase) && !s.pending_patches.empty() &&
            std::holds_alternative<failure::CoreFiles>(e.failure)) {
            s.pending_patches.clear();
            s.forced_update = false;
            return start_repair(s.current_version);
        }
        s.phase = resting(s.phase);
        s.last_error = e.failure;
        return {};
    }

    // The job was stopped before it finished: nothing more runs, and what
    // was shown stays.
    FollowUp operator()(const JobStopped&) const {
        s.phase = resting(s.phase);
        return {};
    }

    FollowUp operator()(const ClientChecked& e) const {
        s.phase = phase::Idle{};
        s.progress = 1;
        s.status = e;
        return {};
    }

    FollowUp operator()(const RepairFinished& e) const { return checked_through(e.version, e.core_files, e); }

    FollowUp operator()(const RepairPaused& e) const {
        s.phase = phase::RepairPaused{};
        s.status = e;
        return {};
    }
};

}  // namespace

// Every report goes through Apply; the caller carries out the FollowUp it returns.
FollowUp apply_report(UpdaterState& state, const UpdateEvent& event) { return std::visit(Apply{state}, event); }

// While busy nothing changes and an empty CheckStart starts no job.
CheckStart begin_update_check(UpdaterState& state, bool installed, std::string current_version,
                              const UpdateAddresses& addresses) {
    if (state.busy()) return {};
    state.installed = installed;
    state.current_version = std::move(current_version);
    // After a failed core-file check, checking again means repairing.
    // A paused repair goes on the same way.
    const bool then_repair = installed && !blank(addresses.client_manifest_url) &&
                             (state.in<phase::RepairPaused>() ||
                              (state.last_error && std::holds_alternative<failure::CoreFiles>(*state.last_error)));
    const bool download_paused = state.in<phase::DownloadPaused>();
    // A paused download keeps its phase through the check; every other phase goes back to Idle.
    state.phase = download_paused ? Phase{phase::DownloadPaused{}} : Phase{phase::Idle{}};
    state.last_error.reset();

    CheckStart start;
    // The version check is wanted with or without a client; without one it only supplies the
    // newest version.
    start.version_check = !blank(addresses.update_api_url);
    if (state.installed) {
        if (start.version_check) {
            state.phase = phase::CheckingVersion{then_repair};
            state.status = line::CheckingVersion{};
            state.progress = 0.15f;
        } else {
            state.status = line::NoUpdateAddress{state.current_version};
            state.progress = 1;
        }
        return start;
    }
    // Without a client the only job is the probe, and it needs a manifest address.
    if (!blank(addresses.client_manifest_url)) {
        start.install_probe = true;
        // The probe remembers the paused download so resting restores DownloadPaused when it ends.
        state.phase = phase::ProbingClient{download_paused};
        state.status = line::ProbingForMissingClient{};
        state.progress = 0.05f;
    } else {
        state.status = line::NoManifestAddress{};
        state.progress = 0;
    }
    return start;
}

// then_repair rides in the Patching phase so UpdateFinished and UpdateFailed can chain the repair.
bool begin_patch_run(UpdaterState& state, bool then_repair) {
    if (state.busy() || state.pending_patches.empty()) return false;
    state.phase = phase::Patching{then_repair};
    state.last_error.reset();
    state.progress = 0.02f;
    state.status = line::PreparingPatches{};
    return true;
}

bool begin_full_download(UpdaterState& state) {
    if (state.busy()) return false;
    state.phase = phase::Downloading{};
    state.last_error.reset();
    state.status = line::PreparingFullDownload{};
    return true;
}

// Only the status line changes; the phase stays Downloading until the InstallPaused report
// arrives.
bool begin_pause(UpdaterState& state) {
    if (!state.in<phase::Downloading>()) return false;
    state.status = line::PausingDownload{};
    return true;
}

// Likewise the phase stays Repairing until RepairPaused is reported.
bool begin_repair_pause(UpdaterState& state) {
    if (!state.in<phase::Repairing>()) return false;
    state.status = line::PausingRepair{};
    return true;
}

bool begin_install_probe(UpdaterState& state) {
    if (state.busy()) return false;
    state.phase = phase::ProbingClient{state.in<phase::DownloadPaused>()};
    state.last_error.reset();
    state.status = line::ProbingForMissingClient{};
    state.progress = 0.05f;
    return true;
}

bool begin_core_file_check(UpdaterState& state) {
    if (state.busy()) return false;
    state.phase = phase::VerifyingCoreFiles{};
    state.last_error.reset();
    state.status = line::UpToDateVerifying{state.current_version};
    state.progress = 0.85f;
    return true;
}

// The same file check runs either as a repair or as a plain check, chosen by the phase it starts
// in.
bool begin_file_check(UpdaterState& state, bool repair) {
    if (state.busy()) return false;
    state.phase = repair ? Phase{phase::Repairing{}} : Phase{phase::CheckingFiles{}};
    state.last_error.reset();
    state.status = Step{step::ReadingArchives{}};
    state.progress = 0.02f;
    return true;
}

void log_failure(const Failure& failure) {
    log::warn(log::target::kHandlers, "Updater job failed: {}", failure_log_text(failure));
}

}  // namespace qor::updater

// The updater object: requests in, jobs started, reports applied, follow-ups run.
#include "updater/updater.hpp"

#include <utility>

#include "strings/utf8.hpp"
#include "updater/client_version.hpp"

namespace qor::updater {
namespace {

// Returns an owned copy of the trimmed address. start_full_download tests this copy for emptiness,
// so an address that trims to nothing counts as no manifest address at all.
std::string trimmed(std::string_view address) { return std::string(strings::trim_unicode_space(address)); }

}  // namespace

// Makes a new channel for the private constructor. Every job is given its sender through tx_, and
// take_reports drains its receiver.
Updater::Updater(runtime::TaskRuntime& rt, Setup setup) : Updater(rt, std::move(setup), runtime::make_channel<UpdateEvent>()) {}

// With no client_installed callback in Setup, the folder counts as holding no client, both here
// and in check_for_updates.
Updater::Updater(runtime::TaskRuntime& rt, Setup setup, Channel channel)
    : rt_(rt), setup_(std::move(setup)), tx_(std::move(channel.first)), rx_(std::move(channel.second)) {
    // What the folder holds before the first check says more.
    state_.installed = setup_.client_installed && setup_.client_installed(setup_.game_dir);
    state_.current_version = read_client_version(setup_.game_dir, setup_.settings().initial_game_version);
}

// The job is counted before the runner gets the request, because apply lowers in_flight_ on its
// FinalReport. The front end hears JobStarted only once the runner has the request.
void Updater::start(JobKind kind, JobRequest request) {
    ++in_flight_;
    setup_.jobs->start(rt_, std::move(request), tx_);
    tell(JobStarted{kind});
}

// Settings are read once, so both jobs of one check share them. Whether a client is installed and
// which version the folder records are looked up again on each call. begin_update_check decides
// from these and the state whether the version check, the install probe or both start, and the
// result is true if either did.
bool Updater::check_for_updates() {
    const UpdaterSettings settings = setup_.settings();
    const bool installed = setup_.client_installed && setup_.client_installed(setup_.game_dir);
    const CheckStart started =
        begin_update_check(state_, installed, read_client_version(setup_.game_dir, settings.initial_game_version),
                           {settings.update_api_url, settings.client_manifest_url});
    if (started.version_check) {
        start(JobKind::VersionCheck, VersionCheckRequest{.update_api_url = settings.update_api_url,
                                                         .initial_game_version = settings.initial_game_version,
                                                         .game_dir = setup_.game_dir,
                                                         .transfer = settings.transfer});
    }
    if (started.install_probe) {
        start(JobKind::InstallProbe, InstallProbeRequest{.manifest_url = trimmed(settings.client_manifest_url),
                                                         .preferred_nodes = settings.preferred_nodes,
                                                         .game_dir = setup_.game_dir,
                                                         .transfer = settings.transfer});
    }
    return started.version_check || started.install_probe;
}

// begin_patch_run refuses when the state does not allow a run; nothing is started then.
bool Updater::start_patch_run() {
    if (!begin_patch_run(state_)) return false;
    start_patch_job();
    return true;
}

// Takes the patches from state_.pending_patches as they stand at this moment.
void Updater::start_patch_job() {
    const UpdaterSettings settings = setup_.settings();
    start(JobKind::PatchRun, PatchRunRequest{.update_api_url = settings.update_api_url,
                                             .manifest_url = settings.client_manifest_url,
                                             .preferred_nodes = settings.preferred_nodes,
                                             .patches = state_.pending_patches,
                                             .game_dir = setup_.game_dir,
                                             .transfer = settings.transfer});
}

// The busy and empty-address checks both come before begin_full_download, so a missing address
// leaves the state unchanged. The pause flag is cleared before the job starts, so a pause left
// over from an earlier download or repair cannot stop the new one at its first look.
Updater::DownloadStart Updater::start_full_download() {
    if (state_.busy()) return DownloadStart::Busy;
    const UpdaterSettings settings = setup_.settings();
    const std::string manifest = trimmed(settings.client_manifest_url);
    if (manifest.empty()) return DownloadStart::NoManifestAddress;
    if (!begin_full_download(state_)) return DownloadStart::Busy;
    pause_flag_->store(false);
    start(JobKind::FullInstall, FullInstallRequest{.manifest_url = manifest,
                                                   .preferred_nodes = settings.preferred_nodes,
                                                   .game_dir = setup_.game_dir,
                                                   .pause_flag = pause_flag_,
                                                   .transfer = settings.transfer});
    return DownloadStart::Started;
}

// Only the shared flag is set here, and pause_repair sets the same one. The phase changes when the
// job reports that it has stopped.
bool Updater::pause_download() {
    if (!begin_pause(state_)) return false;
    pause_flag_->store(true);
    return true;
}

bool Updater::pause_repair() {
    if (!begin_repair_pause(state_)) return false;
    pause_flag_->store(true);
    return true;
}

bool Updater::probe_install() {
    if (!begin_install_probe(state_)) return false;
    const UpdaterSettings settings = setup_.settings();
    start(JobKind::InstallProbe, InstallProbeRequest{.manifest_url = trimmed(settings.client_manifest_url),
                                                     .preferred_nodes = settings.preferred_nodes,
                                                     .game_dir = setup_.game_dir,
                                                     .transfer = settings.transfer});
    return true;
}

// Busy is tested before the version is reread, so a refusal leaves current_version untouched.
// Otherwise the check uses the version the folder records now, not the one read at construction.
bool Updater::verify_core_files() {
    if (state_.busy()) return false;
    const UpdaterSettings settings = setup_.settings();
    state_.current_version = read_client_version(setup_.game_dir, settings.initial_game_version);
    if (!begin_core_file_check(state_)) return false;
    start_core_file_job(state_.current_version);
    return true;
}

// Takes the version as an argument, because the StartIntegrityCheck follow-up supplies its own.
void Updater::start_core_file_job(const std::string& version) {
    const UpdaterSettings settings = setup_.settings();
    start(JobKind::CoreFileCheck, IntegrityCheckRequest{.update_api_url = settings.update_api_url,
                                                        .game_dir = setup_.game_dir,
                                                        .installed_version = version,
                                                        .transfer = settings.transfer});
}

bool Updater::check_files(bool repair) {
    if (!begin_file_check(state_, repair)) return false;
    start_file_check(setup_.settings(), repair);
    return true;
}

// Clears the shared pause flag first, as start_full_download does, so an old pause does not halt
// the new check.
void Updater::start_file_check(const UpdaterSettings& settings, bool repair) {
    pause_flag_->store(false);
    start(JobKind::FileCheck, RepairRequest{.update_api_url = settings.update_api_url,
                                            .manifest_url = trimmed(settings.client_manifest_url),
                                            .preferred_nodes = settings.preferred_nodes,
                                            .game_dir = setup_.game_dir,
                                            .initial_game_version = settings.initial_game_version,
                                            .repair = repair,
                                            .pause_flag = pause_flag_,
                                            .transfer = settings.transfer});
}

// StartPatchRun still passes through begin_patch_run, carrying then_repair, and starts nothing if
// it refuses. StartIntegrityCheck and StartRepair start their jobs directly. ReloadAndRecheck does
// nothing unless check_after_install is set.
void Updater::run(const FollowUp& follow_up) {
    using Kind = FollowUp::Kind;
    switch (follow_up.kind) {
        case Kind::None: break;
        case Kind::OfferPatchRun: break;  // the player decides
        case Kind::StartPatchRun:
            if (begin_patch_run(state_, follow_up.then_repair)) start_patch_job();
            break;
        case Kind::StartIntegrityCheck: start_core_file_job(follow_up.version); break;
        case Kind::StartRepair: start_file_check(setup_.settings(), true); break;
        case Kind::ReloadAndRecheck:
            if (setup_.check_after_install) check_for_updates();
            break;
    }
}

// The order matters: count the job down, update the state, tell the front end, then run the
// follow-up. The front end therefore sees the state the report left, and any JobStarted from the
// follow-up comes after the report. The > 0 guard keeps a FinalReport delivered through sender()
// with no job started from wrapping the count.
void Updater::apply(const UpdateEvent& event) {
    if (std::holds_alternative<FinalReport>(event) && in_flight_ > 0) --in_flight_;
    const FollowUp follow_up = apply_report(state_, event);
    tell(event);
    run(follow_up);
}

// Drains without blocking. Reports sent by jobs that a follow-up has just started are taken in
// this same loop if they arrive before the queue empties.
bool Updater::take_reports() {
    bool took = false;
    while (auto event = rx_.try_recv()) {
        took = true;
        apply(*event);
    }
    return took;
}

}  // namespace qor::updater

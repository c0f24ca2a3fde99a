// The updater's and installer's buttons, the update check, and what the
// frame logic does with their reports; the decisions are the updater flow's.
#include "app/launcher_app.hpp"
#include "game/launch.hpp"
#include "strings/utf8.hpp"
#include "updater/client_version.hpp"

namespace qor::app {

void LauncherApp::handle_update_event(const updater::UpdateEvent& event) {
    using Kind = updater::FollowUp::Kind;
    // apply_report updates the updater state from the report and returns what the frame logic must
    // start next.
    const updater::FollowUp follow_up = updater::apply_report(updater_, event);
    switch (follow_up.kind) {
        case Kind::None: break;
        case Kind::OfferPatchRun: break;  // the player decides
        case Kind::StartPatchRun: start_patch_run(); break;
        case Kind::StartIntegrityCheck: start_integrity_check(follow_up.version); break;
        case Kind::StartRepair:
            // An earlier success message is dropped, errors stay, and the pause flag is cleared so
            // a pause left from an earlier job does not stop the repair at once.
            drop_finished_message();
            pause_flag_->store(false);
            services_.updater->repair(*runtime_,
                                      {config_.update_api_url,
                                       std::string(strings::trim_unicode_space(config_.client_manifest_url)),
                                       config_.cf_preferred_nodes, services_.game_dir, follow_up.version, true,
                                       pause_flag_, transfer_settings()},
                                      update_tx_);
            break;
        case Kind::ReloadAndRecheck:
            // Pictures and videos that came with the client are picked up by the next scan.
            startup_.pictures_started = false;
            startup_.videos_started = false;
            check_for_updates();
            break;
    }
}

void LauncherApp::start_integrity_check(const std::string& version) {
    services_.updater->integrity_check(*runtime_,
                                       {config_.update_api_url, services_.game_dir, version, transfer_settings()},
                                       update_tx_);
}

void LauncherApp::drop_finished_message() {
    // Only a non-error message is removed, so a failure stays visible while new work starts.
    if (account_.page.message && !account_.page.message_is_error) account_.page.message.reset();
}

void LauncherApp::start_update_check() {
    // The message is dropped only when a check actually started.
    if (check_for_updates()) drop_finished_message();
}

bool LauncherApp::check_for_updates() {
    // begin_update_check decides from the updater state, the install test and the client version
    // whether to start a version check, an install probe, both or neither. The return value says
    // whether either job started.
    const updater::CheckStart start = updater::begin_update_check(
        updater_, game::game_installed(services_.game_dir),
        updater::read_client_version(services_.game_dir, config_.initial_game_version),
        {config_.update_api_url, config_.client_manifest_url});
    if (start.version_check) {
        services_.updater->version_check(
            *runtime_, {config_.update_api_url, config_.initial_game_version, services_.game_dir, transfer_settings()},
            update_tx_);
    }
    if (start.install_probe) {
        services_.updater->install_probe(
            *runtime_, {config_.client_manifest_url, config_.cf_preferred_nodes, services_.game_dir, transfer_settings()},
            update_tx_);
    }
    return start.version_check || start.install_probe;
}

void LauncherApp::start_patch_run() {
    // When the updater flow refuses the run, nothing is started and the page is left as it was.
    if (!updater::begin_patch_run(updater_)) return;
    drop_finished_message();
    services_.updater->patch_run(*runtime_,
                                 {config_.update_api_url, config_.client_manifest_url, config_.cf_preferred_nodes,
                                  updater_.pending_patches, services_.game_dir, transfer_settings()},
                                 update_tx_);
}

void LauncherApp::start_full_download() {
    // Refused while a download or another updater job runs. The manifest address is trimmed, and
    // the trimmed form is what is passed on.
    if (updater_.downloading || updater_.busy) return;
    const std::string manifest(strings::trim_unicode_space(config_.client_manifest_url));
    if (manifest.empty()) return show_message(std::string(status_texts().manifest_address_missing), true);
    if (!updater::begin_full_download(updater_)) return;
    drop_finished_message();
    // Cleared before starting, so a pause from an earlier download does not halt the new one.
    pause_flag_->store(false);
    services_.updater->full_install(
        *runtime_, {manifest, config_.cf_preferred_nodes, services_.game_dir, pause_flag_, transfer_settings()},
        update_tx_);
}

void LauncherApp::pause_download() {
    // The flag is shared with the running job, which notices it; it is set only when the updater
    // flow accepts the pause.
    if (updater::begin_pause(updater_)) pause_flag_->store(true);
}

void LauncherApp::pause_repair() {
    if (updater::begin_repair_pause(updater_)) pause_flag_->store(true);
}

}  // namespace qor::app

// The updater's and installer's buttons, the update check, and what the
// frame logic does with their reports.
#include <fmt/format.h>

#include "app/launcher_app.hpp"
#include "game/launch.hpp"
#include "text/utf8.hpp"
#include "texts/status_texts.hpp"
#include "updater/state_files.hpp"

namespace qor::app {
namespace {

namespace status = texts::status;

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

}  // namespace

void LauncherApp::handle_update_event(const updater::UpdateEvent& event) {
    const FollowUp follow_up = apply_update_event(updater, event);
    switch (follow_up.kind) {
        case FollowUp::Kind::None: break;
        case FollowUp::Kind::StartPatchRun: start_patch_run(); break;
        case FollowUp::Kind::StartIntegrityCheck: start_integrity_check(follow_up.version); break;
        case FollowUp::Kind::ReloadAndRecheck:
            // Pictures and videos that came with the client are picked up by the next scan.
            startup.pictures_started = false;
            startup.videos_started = false;
            start_update_check();
            break;
    }
}

void LauncherApp::start_integrity_check(const std::string& version) {
    services.updater->integrity_check(*runtime_,
                                      {config.update_api_url, services.game_dir, version, transfer_settings()},
                                      update_tx_);
}

void LauncherApp::start_update_check() {
    if (updater.busy || updater.downloading) return;
    updater.installed = game::game_installed(services.game_dir);
    updater.current_version = updater::read_client_version(services.game_dir, config.initial_game_version);
    updater.last_error.reset();

    const bool has_update_address = !blank(config.update_api_url);
    if (has_update_address) {
        services.updater->version_check(
            *runtime_, {config.update_api_url, config.initial_game_version, services.game_dir, transfer_settings()},
            update_tx_);
    }
    if (updater.installed) {
        if (has_update_address) {
            updater.busy = true;
            updater.status_text = std::string(status::kCheckingVersion);
            updater.progress = 0.15f;
        } else {
            updater.status_text = fmt::format(fmt::runtime(status::kNoUpdateAddress), updater.current_version);
            updater.progress = 1;
        }
        return;
    }
    if (!blank(config.client_manifest_url)) {
        updater.busy = true;
        updater.status_text = std::string(status::kProbingNodes);
        updater.progress = 0.05f;
        services.updater->install_probe(
            *runtime_, {config.client_manifest_url, config.cf_preferred_nodes, services.game_dir, transfer_settings()},
            update_tx_);
    } else {
        updater.status_text = std::string(status::kNoManifestAddress);
        updater.progress = 0;
    }
}

void LauncherApp::start_patch_run() {
    if (updater.busy || updater.pending_patches.empty()) return;
    updater.busy = true;
    updater.last_error.reset();
    updater.progress = 0.02f;
    updater.status_text = std::string(status::kPreparingPatches);
    services.updater->patch_run(*runtime_,
                                {config.update_api_url, config.client_manifest_url, config.cf_preferred_nodes,
                                 updater.pending_patches, services.game_dir, transfer_settings()},
                                update_tx_);
}

void LauncherApp::start_full_download() {
    if (updater.downloading || updater.busy) return;
    const std::string manifest(text::trim_unicode_space(config.client_manifest_url));
    if (manifest.empty()) return show_message(std::string(status::kManifestUnconfigured), true);
    updater.downloading = true;
    updater.paused = false;
    updater.busy = true;
    updater.last_error.reset();
    pause_flag_->store(false);
    updater.status_text = std::string(status::kPreparingFullDownload);
    services.updater->full_install(
        *runtime_, {manifest, config.cf_preferred_nodes, services.game_dir, pause_flag_, transfer_settings()},
        update_tx_);
}

void LauncherApp::pause_download() {
    if (!updater.downloading) return;
    pause_flag_->store(true);
    updater.status_text = std::string(status::kPausingDownload);
}

}  // namespace qor::app

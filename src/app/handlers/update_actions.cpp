// The updater's and installer's buttons.
#include "app/launcher_app.hpp"
#include "app/status_texts.hpp"
#include "text/utf8.hpp"

namespace qor::app {

void LauncherApp::start_patch_run() {
    if (busy || pending_patches.empty()) return;
    busy = true;
    last_error.reset();
    progress = 0.02f;
    status_text = std::string(status::kPreparingPatches);
    services.updater->start_patch_run(*runtime, config.update_api_url, config.client_manifest_url,
                                      config.cf_preferred_nodes, pending_patches, services.game_dir, update_tx);
}

void LauncherApp::start_full_download() {
    if (downloading || busy) return;
    const std::string manifest(text::trim_unicode_space(config.client_manifest_url));
    if (manifest.empty()) {
        message = std::string(status::kManifestUnconfigured);
        message_is_error = true;
        return;
    }
    downloading = true;
    paused = false;
    busy = true;
    last_error.reset();
    pause_flag->store(false);
    status_text = std::string(status::kPreparingFullDownload);
    services.updater->start_full_install(*runtime, manifest, config.cf_preferred_nodes, services.game_dir, pause_flag,
                                         update_tx);
}

void LauncherApp::pause_download() {
    if (!downloading) return;
    pause_flag->store(true);
    status_text = std::string(status::kPausingDownload);
}

}  // namespace qor::app

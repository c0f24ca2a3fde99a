// The updater's and installer's buttons, and what the window does with the
// updater's news; the flow and its follow-ups are the updater's.
#include "app/launcher_app.hpp"

namespace qor::app {

void LauncherApp::take_updater_news(const updater::UpdaterNews& news) {
    if (const auto* started = std::get_if<updater::JobStarted>(&news)) {
        using updater::JobKind;
        // Work the player waits on replaces the note of a finished step;
        // the checks that run by themselves leave it.
        if (started->kind == JobKind::PatchRun || started->kind == JobKind::FileCheck ||
            started->kind == JobKind::FullInstall) {
            drop_finished_message();
        }
        return;
    }
    const auto* final = std::get_if<updater::FinalReport>(&std::get<updater::UpdateEvent>(news));
    if (final && std::holds_alternative<updater::InstallFinished>(*final)) {
        // Pictures and videos that came with the client are picked up by the next scan.
        startup_.pictures_started = false;
        startup_.videos_started = false;
    }
}

void LauncherApp::drop_finished_message() {
    if (account_.page.message && !account_.page.message_is_error) account_.page.message.reset();
}

void LauncherApp::start_update_check() {
    if (updater_->check_for_updates()) drop_finished_message();
}

void LauncherApp::start_patch_run() { updater_->start_patch_run(); }

void LauncherApp::start_full_download() {
    if (updater_->start_full_download() == updater::Updater::DownloadStart::NoManifestAddress) {
        show_message(std::string(status_texts().manifest_address_missing), true);
    }
}

void LauncherApp::pause_download() { updater_->pause_download(); }

void LauncherApp::pause_repair() { updater_->pause_repair(); }

}  // namespace qor::app

// How updater and installer reports change the window's state.
#include <fmt/format.h>

#include <algorithm>

#include "app/byte_size.hpp"
#include "app/launcher_app.hpp"
#include "app/status_texts.hpp"
#include "game/launch.hpp"
#include "text/utf8.hpp"
#include "updater/state_files.hpp"

namespace qor::app {
namespace {

// Holds a reported fraction to 0..1, e.g. 1.2 becomes 1 and -0.1 becomes 0.
float clamp_fraction(float f) { return std::clamp(f, 0.0f, 1.0f); }

// A string made only of Unicode spaces counts as empty, so a whitespace-only notice or address is
// treated as absent.
bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

}  // namespace

// Applies one report to the window's fields. The VersionChecked and InstallFinished branches also
// start the next job themselves, through start_patch_run, start_integrity_check or
// start_update_check.
void LauncherApp::apply_update_event(UpdateEvent event) {
    std::visit(
        [this](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, VersionChecked>) {
                latest_version = e.latest_version;
                // A blank notice keeps the previous announcement instead of clearing it.
                if (!blank(e.notice)) notice = e.notice;
                // Without an installed client, only latest_version and notice are taken; the
                // install probe that start_update_check started alongside drives the rest.
                if (!installed) return;
                current_version = e.current_version;
                pending_patches = e.patches;
                // A forced flag with no patches does not count, so forced_update stays false.
                forced_update = e.forced && !e.patches.empty();
                if (!pending_patches.empty()) {
                    // Patches were found: busy is cleared and progress restarts at 0.
                    busy = false;
                    progress = 0;
                    if (forced_update) {
                        status_text = fmt::format(fmt::runtime(status::kForcedUpdateFound), latest_version,
                                                  pending_patches.size());
                        // A forced update starts patching at once; an optional one only sets the
                        // status text here.
                        start_patch_run();
                    } else {
                        status_text = fmt::format(fmt::runtime(status::kOptionalUpdateFound), latest_version,
                                                  pending_patches.size());
                    }
                } else {
                    status_text = fmt::format(fmt::runtime(status::kUpToDateVerifying), e.current_version);
                    // 0.85 marks the version check as done with the integrity check still to come;
                    // busy stays set.
                    progress = 0.85f;
                    services.updater->start_integrity_check(*runtime, config.update_api_url, services.game_dir,
                                                            e.current_version, update_tx);
                }
            } else if constexpr (std::is_same_v<E, Progress>) {
                status_text = e.status;
                progress = clamp_fraction(e.fraction);
            } else if constexpr (std::is_same_v<E, VersionChanged>) {
                current_version = e.version;
            } else if constexpr (std::is_same_v<E, UpdateFinished>) {
                current_version = e.version;
                pending_patches.clear();
                forced_update = false;
                busy = false;
                last_error.reset();
                progress = 1;
                status_text = e.status;
            } else if constexpr (std::is_same_v<E, InstallProbed>) {
                busy = false;
                target_version = e.target_version;
                // The manifest's version fills latest_version only when no version check has named
                // one.
                if (latest_version.empty()) latest_version = e.target_version;
                total_bytes = e.total_bytes;
                downloaded_bytes = e.bytes_on_disk;
                node_text = e.node_text;
                // A zero total gives 0 instead of dividing by zero. Otherwise the division is done
                // in double, e.g. 3 GiB on disk of 12 GiB gives 0.25.
                progress = e.total_bytes == 0
                               ? 0.0f
                               : clamp_fraction(static_cast<float>(static_cast<double>(e.bytes_on_disk) /
                                                                   static_cast<double>(e.total_bytes)));
                // With nothing on disk the text names the total size and package count; otherwise
                // it names the packages done and the bytes already present.
                if (e.bytes_on_disk == 0) {
                    status_text = fmt::format(fmt::runtime(status::kNothingOnDisk), byte_size_text(e.total_bytes),
                                              e.package_count, e.node_text);
                } else {
                    status_text = fmt::format(fmt::runtime(status::kResumeFound), e.packages_done, e.package_count,
                                              byte_size_text(e.bytes_on_disk), byte_size_text(e.total_bytes),
                                              e.node_text);
                }
            } else if constexpr (std::is_same_v<E, InstallProgress>) {
                status_text = e.status;
                progress = clamp_fraction(e.fraction);
                downloaded_bytes = e.bytes_done;
                // A progress report with a zero total keeps the total from the probe.
                if (e.total_bytes != 0) total_bytes = e.total_bytes;
                node_text = e.node_text;
            } else if constexpr (std::is_same_v<E, InstallPaused>) {
                // downloaded_bytes and node_text are left as they were when the pause arrived.
                downloading = false;
                paused = true;
                busy = false;
                status_text = e.status;
                progress = clamp_fraction(e.fraction);
            } else if constexpr (std::is_same_v<E, InstallFinished>) {
                busy = false;
                downloading = false;
                paused = false;
                installed = true;
                last_error.reset();
                current_version = e.version;
                progress = 1;
                status_text = fmt::format(fmt::runtime(status::kInstallFinished), e.version);
                // Pictures and videos that came with the client are picked up by the next scan.
                pictures_started = false;
                videos_started = false;
                // busy and downloading were just cleared, so start_update_check does not return
                // early, and it re-reads the folder that now holds a client.
                start_update_check();
            } else if constexpr (std::is_same_v<E, UpdateFailed>) {
                downloading = false;
                busy = false;
                // status_text and progress keep their last values; status_word reads last_error to
                // choose the failure word.
                last_error = e.error;
            }
        },
        std::move(event));
}

void LauncherApp::start_update_check() {
    // Returns at once while any job runs, so this method never starts a second check alongside one
    // already running.
    if (busy || downloading) return;
    // installed and current_version are re-read from the game folder on every check, so changes on
    // disk are picked up.
    installed = game::game_installed(services.game_dir);
    current_version = updater::read_client_version(services.game_dir, config.initial_game_version);
    last_error.reset();

    const bool has_update_address = !blank(config.update_api_url);
    // The version check starts whether or not a client is installed; for a missing client it still
    // supplies latest_version and notice.
    if (has_update_address) {
        services.updater->start_version_check(*runtime, config.update_api_url, config.initial_game_version,
                                              services.game_dir, update_tx);
    }
    // An installed client never probes for a full install. Without an update address, the check
    // ends here shown as complete.
    if (installed) {
        if (has_update_address) {
            busy = true;
            status_text = std::string(status::kCheckingVersion);
            progress = 0.15f;
        } else {
            status_text = fmt::format(fmt::runtime(status::kNoUpdateAddress), current_version);
            progress = 1;
        }
        return;
    }
    // Only a missing client reaches here. busy is set only when a probe really starts, and the
    // InstallProbed branch clears it.
    if (!blank(config.client_manifest_url)) {
        busy = true;
        status_text = std::string(status::kProbingNodes);
        progress = 0.05f;
        services.updater->start_install_probe(*runtime, config.client_manifest_url, config.cf_preferred_nodes,
                                              services.game_dir, update_tx);
    } else {
        status_text = std::string(status::kNoManifestAddress);
        progress = 0;
    }
}

// Picks the badge in priority order. For an installed client: busy, then update available, ready,
// then check failed. Otherwise: downloading, paused, awaiting download, then download failed. For
// example, installed, not busy, with last_error set and patches pending, gives the check-failed
// word.
StatusWord status_word(const LauncherApp& a) {
    const bool error = a.last_error.has_value();
    if (a.installed) {
        if (a.busy) return {status::kWordUpdating, 212, 164, 74};
        if (!error && !a.pending_patches.empty()) return {status::kWordUpdateAvailable, 246, 208, 126};
        if (!error) return {status::kWordReady, 132, 218, 152};
        return {status::kWordCheckFailed, 242, 118, 108};
    }
    if (a.downloading) return {status::kWordDownloading, 212, 164, 74};
    if (a.paused) return {status::kWordPaused, 246, 208, 126};
    if (!error) return {status::kWordAwaitingDownload, 246, 208, 126};
    return {status::kWordDownloadFailed, 242, 118, 108};
}

}  // namespace qor::app

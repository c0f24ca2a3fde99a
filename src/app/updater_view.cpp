/*
 * Turns each updater report into changes to an UpdaterView and touches nothing outside that view.
 * Apply has one overload per report type, std::visit picks the one that matches, and the returned
 * FollowUp names the job or reload the caller must then start. status_word reads the resulting
 * view to choose the badge word and its colour; the view is the only state the two functions
 * share.
 */
#include "app/updater_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/byte_size.hpp"
#include "text/utf8.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {
namespace {

namespace status = texts::status;
using text::byte_size_text;

// A NaN fraction becomes 0, because std::clamp would return NaN unchanged. Other values are held
// to 0..1, e.g. 1.3 gives 1.
float clamp_fraction(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// A visitor bound to the view it changes. Each overload writes its fields and returns a FollowUp,
// which is default (Kind::None) when nothing more is needed.
struct Apply {
    UpdaterView& v;

    FollowUp operator()(const updater::VersionChecked& e) const {
        v.latest_version = e.latest_version;
        if (!blank(e.notice)) v.notice = e.notice;
        // Without a client, only latest_version and notice are taken and no follow-up is asked
        // for.
        if (!v.installed) return {};
        v.current_version = e.current_version;
        v.pending_patches = e.patches;
        v.forced_update = e.forced && !e.patches.empty();
        // Nothing to patch: busy stays set, and the FollowUp carries the current version whose
        // core files the caller should verify.
        if (v.pending_patches.empty()) {
            v.status_text = fmt::format(fmt::runtime(status::kUpToDateVerifying), e.current_version);
            v.progress = 0.85f;
            return {FollowUp::Kind::StartIntegrityCheck, e.current_version};
        }
        // Patches were found: the check is over, and progress restarts at 0.
        v.busy = false;
        v.progress = 0;
        if (v.forced_update) {
            v.status_text = fmt::format(fmt::runtime(status::kForcedUpdateFound), v.latest_version,
                                        v.pending_patches.size());
            // Only a forced update asks for a patch run; an optional one changes the status text
            // and returns no follow-up.
            return {FollowUp::Kind::StartPatchRun, {}};
        }
        v.status_text =
            fmt::format(fmt::runtime(status::kOptionalUpdateFound), v.latest_version, v.pending_patches.size());
        return {};
    }

    FollowUp operator()(const updater::Progress& e) const {
        v.status_text = e.status;
        v.progress = clamp_fraction(e.fraction);
        return {};
    }

    FollowUp operator()(const updater::VersionChanged& e) const {
        v.current_version = e.version;
        return {};
    }

    FollowUp operator()(const updater::UpdateFinished& e) const {
        v.current_version = e.version;
        v.pending_patches.clear();
        v.forced_update = false;
        v.busy = false;
        v.last_error.reset();
        v.progress = 1;
        v.status_text = e.status;
        // Set again by every finished run, so a later run that did get the list clears the flag.
        v.core_files_unchecked = e.core_files == updater::CoreFileList::Unavailable;
        return {};
    }

    FollowUp operator()(const updater::InstallProbed& e) const {
        v.busy = false;
        v.target_version = e.target_version;
        // The manifest's version fills latest_version only when no version check has named one.
        if (v.latest_version.empty()) v.latest_version = e.target_version;
        v.total_bytes = e.total_bytes;
        v.downloaded_bytes = e.bytes_on_disk;
        v.node_text = e.node_text;
        // A zero total gives 0 instead of dividing by zero, e.g. 1 GiB on disk of 4 GiB gives
        // 0.25.
        v.progress = e.total_bytes == 0 ? 0.0f
                                        : clamp_fraction(static_cast<float>(static_cast<double>(e.bytes_on_disk) /
                                                                            static_cast<double>(e.total_bytes)));
        if (e.bytes_on_disk == 0) {
            v.status_text = fmt::format(fmt::runtime(status::kNothingOnDisk), byte_size_text(e.total_bytes),
                                        e.package_count, e.node_text);
        } else {
            v.status_text = fmt::format(fmt::runtime(status::kResumeFound), e.packages_done, e.package_count,
                                        byte_size_text(e.bytes_on_disk), byte_size_text(e.total_bytes), e.node_text);
        }
        return {};
    }

    FollowUp operator()(const updater::InstallProgress& e) const {
        v.status_text = e.status;
        v.progress = clamp_fraction(e.fraction);
        v.downloaded_bytes = e.bytes_done;
        // A zero total in a progress report keeps the last known total.
        if (e.total_bytes != 0) v.total_bytes = e.total_bytes;
        v.node_text = e.node_text;
        return {};
    }

    // downloaded_bytes and node_text are left as they were at the pause.
    FollowUp operator()(const updater::InstallPaused& e) const {
        v.downloading = false;
        v.paused = true;
        v.busy = false;
        v.status_text = e.status;
        v.progress = clamp_fraction(e.fraction);
        return {};
    }

    FollowUp operator()(const updater::InstallFinished& e) const {
        v.busy = false;
        v.downloading = false;
        v.paused = false;
        v.installed = true;
        // Clearing last_error lets status_word show the ready or update words for the new client
        // instead of an earlier failure.
        v.last_error.reset();
        v.current_version = e.version;
        v.progress = 1;
        v.status_text = fmt::format(fmt::runtime(status::kInstallFinished), e.version);
        return {FollowUp::Kind::ReloadAndRecheck, {}};
    }

    FollowUp operator()(const updater::UpdateFailed& e) const {
        v.downloading = false;
        v.busy = false;
        // Only the error is stored; status_text and progress keep their last values.
        v.last_error = e.error;
        return {};
    }
};

}  // namespace

// Changes the view in place and returns whatever the matching overload returns.
FollowUp apply_update_event(UpdaterView& view, const updater::UpdateEvent& event) {
    return std::visit(Apply{view}, event);
}

// Installed states are checked first, and busy outranks everything; an error outranks pending
// patches. For example, not installed, paused and with an error gives the paused word, because
// paused is checked before the error.
StatusWord status_word(const UpdaterView& v) {
    const bool error = v.last_error.has_value();
    if (v.installed) {
        if (v.busy) return {status::kWordUpdating, 212, 164, 74};
        if (!error && !v.pending_patches.empty()) return {status::kWordUpdateAvailable, 246, 208, 126};
        if (!error) return {status::kWordReady, 132, 218, 152};
        return {status::kWordCheckFailed, 242, 118, 108};
    }
    if (v.downloading) return {status::kWordDownloading, 212, 164, 74};
    if (v.paused) return {status::kWordPaused, 246, 208, 126};
    if (!error) return {status::kWordAwaitingDownload, 246, 208, 126};
    return {status::kWordDownloadFailed, 242, 118, 108};
}

}  // namespace qor::app

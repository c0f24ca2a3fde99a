#pragma once

// What the window knows of the updater and installer, and how each report of
// their jobs changes it. Applying a report is a pure function: it returns the
// follow-up the report asks for, and the frame logic carries that out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/events.hpp"
#include "updater/version_info.hpp"

namespace qor::app {

struct UpdaterView {
    bool installed = false;                // the game folder holds a client
    std::string current_version;
    std::string latest_version;            // the newest version the update service named
    std::optional<std::string> target_version;  // named by the full-client manifest
    std::string notice;                    // announcement of the last version check
    std::vector<updater::PatchItem> pending_patches;
    bool forced_update = false;
    bool busy = false;                     // a check, patch run, integrity check or install probe runs
    bool downloading = false;              // the full-client download runs
    bool paused = false;                   // the full-client download was paused
    std::string status_text;
    float progress = 0;                    // 0..1
    std::optional<std::string> last_error; // shown in place of status_text
    bool core_files_unchecked = false;     // the last run could not get the core-file list: a neutral line
    std::string node_text;
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;

    bool operator==(const UpdaterView&) const = default;
};

// Work a report asks for beyond the change of state.
struct FollowUp {
    enum class Kind {
        None,
        StartPatchRun,        // a forced update was found
        StartIntegrityCheck,  // nothing to patch: verify the core files of `version`
        ReloadAndRecheck,     // a client was installed: rescan pictures and videos, check for updates
    };
    Kind kind = Kind::None;
    std::string version;

    bool operator==(const FollowUp&) const = default;
};

FollowUp apply_update_event(UpdaterView& view, const updater::UpdateEvent& event);

// The short badge beside the remember-password box, with its colour.
struct StatusWord {
    std::string_view word;
    std::uint8_t r, g, b;
    bool operator==(const StatusWord&) const = default;
};
StatusWord status_word(const UpdaterView& view);

}  // namespace qor::app

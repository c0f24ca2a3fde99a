#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "updater/version_info.hpp"

namespace qor::updater {

// Reports of the updater and installer jobs. Every job ends with exactly one
// final report (UpdateFinished, InstallProbed, InstallPaused, InstallFinished
// or UpdateFailed; VersionChecked for the version check).

struct VersionChecked {
    std::string current_version;
    std::string latest_version;
    std::string notice;
    std::vector<PatchItem> patches;
    bool forced = false;
    bool operator==(const VersionChecked&) const = default;
};
struct Progress {
    std::string status;
    float fraction = 0;
    bool operator==(const Progress&) const = default;
};
struct VersionChanged {
    std::string version;
    bool operator==(const VersionChanged&) const = default;
};
// Whether the core files were really checked: a list that could not be had
// lets the player go on, but is not reported as a passed check.
enum class CoreFileList { Checked, Unavailable };

struct UpdateFinished {
    std::string version;
    std::string status;
    CoreFileList core_files = CoreFileList::Checked;
    bool operator==(const UpdateFinished&) const = default;
};
struct InstallProbed {
    std::string target_version;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::size_t package_count = 0;
    std::size_t packages_done = 0;
    std::string node_text;
    bool operator==(const InstallProbed&) const = default;
};
struct InstallProgress {
    std::string status;
    std::string node_text;
    std::uint64_t total_bytes = 0;  // 0 leaves the stored total unchanged
    std::uint64_t bytes_done = 0;
    float fraction = 0;
    bool operator==(const InstallProgress&) const = default;
};
struct InstallPaused {
    std::string status;
    float fraction = 0;
    bool operator==(const InstallPaused&) const = default;
};
struct InstallFinished {
    std::string version;
    bool operator==(const InstallFinished&) const = default;
};
struct UpdateFailed {
    std::string error;
    bool operator==(const UpdateFailed&) const = default;
};

using UpdateEvent = std::variant<VersionChecked, Progress, VersionChanged, UpdateFinished, InstallProbed,
                                 InstallProgress, InstallPaused, InstallFinished, UpdateFailed>;

using UpdateSender = runtime::Sender<UpdateEvent>;

}  // namespace qor::updater

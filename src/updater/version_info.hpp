#pragma once

#include <string>

namespace qor::updater {

// One step of the patch chain (and, with the same members, the update
// service's record of the newest version).
struct PatchItem {
    std::string version;
    std::string download_url;
    std::string description;
    bool force_update = false;

    bool operator==(const PatchItem&) const = default;
};

using LatestVersionInfo = PatchItem;

}  // namespace qor::updater

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qor::documents {

// A delta archive offered beside a patch (updater/delta_patch.hpp): taken
// only with its SHA-256, and only when the files it changes are the ones it
// starts from; the patch itself stays the way there otherwise.
struct DeltaOffer {
    std::string url;
    std::optional<std::uint64_t> size;
    std::string sha256;
    bool operator==(const DeltaOffer&) const = default;
};

// One step of the patch chain (and, with the same members, the update
// service's record of the newest version). Texts stay exactly as received.
struct PatchItem {
    std::string version;
    std::string download_url;
    std::string description;
    bool force_update = false;
    // The archive's SHA-256 when the service publishes it; a downloaded patch
    // that does not match is deleted before anything of it is unpacked.
    std::optional<std::string> sha256;
    // The archive's size in bytes when the service publishes it: a download
    // is never allowed past it.
    std::optional<std::uint64_t> size;
    // Members "deltaUrl", "deltaSize" and "deltaSha256"; services and
    // launchers that know nothing of them leave them out and pass them by.
    std::optional<DeltaOffer> delta;

    bool operator==(const PatchItem&) const = default;
};

using LatestVersionInfo = PatchItem;

}  // namespace qor::documents

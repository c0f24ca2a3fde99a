#pragma once

// The update service's documents: the newest version, the patch chain and
// the core-file list. Each parser takes the whole reply body and accepts
// exactly one JSON value followed only by white space.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/version_info.hpp"

namespace qor::documents {

// Every member optional (defaults "", "", "", false); `forceUpdate` is a
// boolean or a signed 64-bit integer (true when not 0), anything else spoils
// the document; members of other names are ignored.
std::expected<LatestVersionInfo, std::string> parse_latest_version_info(std::string_view body);

// A JSON array of patch records; one spoilt record spoils the list.
std::expected<std::vector<PatchItem>, std::string> parse_patch_list(std::string_view body);

struct FileCheck {
    std::string path;  // relative to the game folder, "/" or "\\" separated, as received
    std::string md5;   // hexadecimal, any letter case, as received

    bool operator==(const FileCheck&) const = default;
};

// {"fileChecks": [{"path", "md5"}, ...]}; a missing list is empty, a record
// without `path` or `md5` spoils the reply.
std::expected<std::vector<FileCheck>, std::string> parse_integrity_response(std::string_view body);

// The base address of the update service: trimmed, every trailing "/" removed.
std::string update_service_base(std::string_view update_api_url);

}  // namespace qor::documents

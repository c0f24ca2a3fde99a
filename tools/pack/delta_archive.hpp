#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_tree.hpp"

namespace qor::pack {

// One file of a patch: the new version, and the old one when the previous
// release had the file.
struct DeltaSource {
    TreeFile new_file;
    std::optional<TreeFile> old_file;
};

struct DeltaSummary {
    std::size_t deltas = 0;  // files made from their old version
    std::size_t whole = 0;   // files compressed alone
};

// Writes the delta archive of a patch from `from` to `to` at `target`
// (archive/delta_patch.hpp): the index first, then one zstd frame per file,
// all stored. A changed file becomes a frame with its old version as
// reference (long-distance matching, a window that spans both versions),
// unless the file compressed alone is smaller. The same files always give the
// same bytes. Written beside `target` and moved onto it when complete.
// Files larger than a delta may be (kDeltaMaxWindowLog) are refused: the
// caller then publishes the patch without a delta.
std::expected<DeltaSummary, std::string> write_delta_archive(const std::filesystem::path& target, std::string_view from,
                                                             std::string_view to, std::span<const DeltaSource> files);

}  // namespace qor::pack

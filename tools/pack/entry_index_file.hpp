#pragma once

// The entry index qor-pack writes beside each package and patch
// (documents/entry_index.hpp), and the folder-wide step that adds the ones a
// publication made before them lacks.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "documents/version_info.hpp"
#include "publish_folder.hpp"

namespace qor::pack {

// Reads the archive at `archive_address` under the folder (its SHA-256 is
// `archive_sha256`), writes its index beside it and returns how a document
// names it: the index's address and SHA-256.
std::expected<documents::EntryIndexRef, std::string> write_entry_index(const PublishFolder& folder,
                                                                       std::string_view archive_address,
                                                                       std::string_view archive_sha256);

// Gives every package of the manifest and every patch of the chain that has
// no index (or whose index file is gone) one, and rewrites the documents that
// name them. An archive that cannot be read is passed by with a warning.
// Returns how many indexes were written.
std::expected<std::size_t, std::string> add_missing_indexes(const PublishFolder& folder);

}  // namespace qor::pack

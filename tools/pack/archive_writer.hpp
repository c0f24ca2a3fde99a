#pragma once

#include <zip.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "client_tree.hpp"

namespace qor::pack {

// Writes `files` as a ZIP archive at `target`, entries named by
// TreeFile::name in the order given. The same files always give the same
// bytes: one fixed time stamp, one of two fixed modes (0644, or 0755 for a
// file its owner may execute), deflate at one fixed level,
// no extra fields of the writer's choosing. The archive is written beside
// `target` and moved onto it when complete.
std::expected<void, std::string> write_archive(const std::filesystem::path& target, std::span<const TreeFile> files);

// The pieces every archive qor-pack writes shares. A new, empty archive at
// `target` (libzip writes it beside `target` and renames it at zip_close).
std::expected<zip_t*, std::string> open_new_archive(const std::filesystem::path& target);
// Adds `source` (freed on failure) as entry `name` with the fixed time stamp
// and the mode of a plain file, or of a program; compressed with `method`
// (ZIP_CM_DEFLATE at the fixed level, or ZIP_CM_STORE).
bool add_entry(zip_t* archive, const std::string& name, zip_source_t* source, zip_int32_t method, bool program);
// Whether the file's owner may run it.
bool is_program(const std::filesystem::path& file);

}  // namespace qor::pack

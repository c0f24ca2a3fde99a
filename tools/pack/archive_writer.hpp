#pragma once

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

}  // namespace qor::pack

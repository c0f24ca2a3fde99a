#pragma once

#include <filesystem>
#include <vector>

namespace qor::app {

enum class MediaKind {
    Pictures,  // .jpg, .jpeg
    Videos,    // .webp (animated backgrounds)
};

// The files of `folder` itself (not of its subfolders) whose extension, in
// any letter case, belongs to `kind`, in ascending path order. A folder that
// is missing, not a folder or unreadable gives an empty list.
std::vector<std::filesystem::path> scan_media_folder(const std::filesystem::path& folder, MediaKind kind);

// The folder a configured path names: relative paths start at the launcher's
// own folder, and an empty one is that folder.
std::filesystem::path media_folder(const std::filesystem::path& launcher_dir, const std::string& configured);

}  // namespace qor::app

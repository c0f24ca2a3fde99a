#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "test_support.hpp"

namespace qor::testing {

// Relative path ("/"-separated) → content, for every regular file under
// `dir`; a symbolic link shows as "-> " and its target.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(dir)) return tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string relative = std::filesystem::relative(item.path(), dir).generic_string();
        if (item.is_symlink()) tree[relative] = "-> " + std::filesystem::read_symlink(item.path()).string();
        else if (item.is_regular_file()) tree[relative] = read_text(item.path());
    }
    return tree;
}

// Creates every file of `tree` under `dir`, with the folders it needs.
inline void write_tree(const std::filesystem::path& dir, const std::map<std::string, std::string>& tree) {
    for (const auto& [name, content] : tree) {
        const auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        write_text(path, content);
    }
}

}  // namespace qor::testing

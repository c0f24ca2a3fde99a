#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client_tree.hpp"

namespace qor::pack {

// The files of one client package.
struct PackagePlan {
    std::string id;        // "001", "002", ...: names the launcher's partial file
    std::string category;  // the top folder its files share, or "client"
    std::vector<TreeFile> files;
    std::uint64_t extracted_size = 0;
};

// Cuts the sorted file list into consecutive packages of at most
// `package_size` bytes (before compression); a file larger than that is a
// package of its own. Consecutive files keep a folder's files together.
std::vector<PackagePlan> split_into_packages(std::span<const TreeFile> files, std::uint64_t package_size);

}  // namespace qor::pack

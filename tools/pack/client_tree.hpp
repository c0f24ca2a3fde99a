#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::pack {

// One file of a client folder.
struct TreeFile {
    std::string name;  // relative, "/"-separated, UTF-8: the archive entry name
    std::filesystem::path path;
    std::uint64_t size = 0;
};

struct ClientTree {
    std::vector<TreeFile> files;       // sorted by name, byte order
    std::vector<std::string> skipped;  // the launcher's own state files found there
};

// Every regular file under `root`. Fails on a name the launcher would refuse
// to unpack, a name that is not UTF-8, or a symbolic link. The launcher's
// state and temporary files (".qor-client-version", "*.updating.tmp", ...)
// are never published and are listed in `skipped` instead.
std::expected<ClientTree, std::string> list_client_tree(const std::filesystem::path& root);

}  // namespace qor::pack

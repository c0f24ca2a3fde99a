#pragma once

// A working folder holding (or about to hold) Config.toml, shared by the
// configuration tests.

#include <filesystem>
#include <string_view>
#include <vector>

#include "fs/atomic_write.hpp"
#include "test_support.hpp"

namespace qor::testing {

// The required keys alone, every other one left to its default.
inline constexpr std::string_view kRequiredOnlyConfig =
    "server_url = \"http://127.0.0.1:5505\"\n"
    "aes_key = \"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"\n"
    "language = \"English\"\n"
    "bg_fill_mode = \"Tile\"\n"
    "plugins_path = \"mods\"\n"
    "plugin_inject_enabled = false\n";

struct ConfigFolder {
    TempDir dir;
    ScopedCwd cwd{dir.path()};
    std::filesystem::path config = dir / "Config.toml";
    std::filesystem::path backup = dir / "Config.toml.corrupted";
};

// The temporaries a save of `path` left beside it.
inline std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        if (qor::fs::is_temporary_sibling_of(entry.path(), path)) found.push_back(entry.path());
    }
    return found;
}

}  // namespace qor::testing

#pragma once

// The installed client's version as the jobs and the front ends start from:
// the version file, else the configured version, else the built-in one.

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::updater {

// The version the game folder records (archive::recorded_client_version);
// `fallback` when there is none, then config::kDefaultGameVersion.
std::string read_client_version(const std::filesystem::path& game_dir, std::string_view fallback);

}  // namespace qor::updater

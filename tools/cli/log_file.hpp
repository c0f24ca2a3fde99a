#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace qor::cli {

// qor-cli's log: every log line of every run, in the game folder beside
// Config.toml, whether or not the terminal shows them (--verbose).
inline constexpr std::string_view kLogFileName = "qor-cli.log";
// A log past this size is moved aside to "qor-cli.log.1" (replacing the one
// before) when a run starts, so the two stay within twice this.
inline constexpr std::uint64_t kLogFileRotateBytes = 1 << 20;

std::filesystem::path log_file_path(const std::filesystem::path& game_dir);

// Opens the log for appending, after moving a full one aside.
std::expected<platform::FileWriter, std::string> open_log_file(const std::filesystem::path& game_dir);

}  // namespace qor::cli

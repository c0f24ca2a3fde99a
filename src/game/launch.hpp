#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace qor::game {

struct LaunchParams {
    std::string token;                        // login token, the game's only argument
    std::optional<std::string> policy_token;  // handed over raw, even when undecodable
    std::string plugins_path;                 // as configured, may be relative
    bool plugins_enabled = false;
    std::string game_server_ip;  // empty when there is none
};

inline constexpr std::string_view kGameExecutable = "QOR.exe";
// How long a running game gets to close its window before it is terminated.
inline constexpr std::chrono::milliseconds kCloseGrace{3000};

// Both QOR.exe and Script.zpk are files in `dir` (links followed).
bool game_installed(const std::filesystem::path& dir);

// Every running process named QOR.exe in any letter case.
std::expected<std::vector<platform::ProcessId>, std::string> find_running_game();
bool game_is_running();

// Blocking: asks every running game to close, terminates it after
// kCloseGrace. Never call it on the frame loop.
void close_running_game(const std::function<bool()>& should_stop);

// Starts QOR.exe from the working directory and records the launch beside
// the launcher's own executable.
std::expected<void, std::string> launch_game(const LaunchParams& params);
// The same with the game folder and the launch record folder given; no
// record is written when `launch_log_dir` is empty.
std::expected<void, std::string> launch_game_in(const LaunchParams& params, const std::filesystem::path& game_dir,
                                                const std::optional<std::filesystem::path>& launch_log_dir);

}  // namespace qor::game

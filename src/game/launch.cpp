/*
 * Finds, closes and starts the game. launch_game takes the current directory as the game folder
 * and the launcher's own folder for launch.log, then hands both to launch_game_in. That function
 * checks the executable, checks plugins against the policy token when one applies, and builds the
 * arguments and environment. It refuses any NUL byte, spawns the game detached and records the
 * launch. Process lookups go through the platform layer by the executable's name.
 */
#include "game/launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "fs/atomic_write.hpp"
#include "game/policy.hpp"
#include "log/log.hpp"

namespace qor::game {
namespace {

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool game_installed(const std::filesystem::path& dir) {
    // Errors while checking count as absent, so an unreadable folder reads as not installed.
    return is_file(dir / kGameExecutable) && is_file(dir / "Script.zpk");
}

std::expected<std::vector<platform::ProcessId>, std::string> find_running_game() {
    return platform::find_processes_named(kGameExecutable);
}

bool game_is_running() {
    const auto pids = find_running_game();
    // A failed lookup counts as not running; a single listed process that is still alive is
    // enough.
    return pids && std::any_of(pids->begin(), pids->end(), platform::process_is_alive);
}

void close_running_game(const std::function<bool()>& should_stop) {
    const auto pids = find_running_game();
    // Nothing is closed when the lookup fails or finds no process.
    if (!pids || pids->empty()) return;
    platform::close_processes(*pids, kCloseGrace, should_stop);
}

std::expected<void, std::string> launch_game(const LaunchParams& params) {
    std::error_code ec;
    const std::filesystem::path game_dir = std::filesystem::current_path(ec);
    std::optional<std::filesystem::path> log_dir;
    if (const auto self = platform::executable_path(); self && self->has_parent_path()) log_dir = self->parent_path();
    // When the current directory cannot be read, an empty path is passed, so the executable is
    // named relative to whatever the process resolves later.
    return launch_game_in(params, ec ? std::filesystem::path() : game_dir, log_dir);
}

std::expected<void, std::string> launch_game_in(const LaunchParams& params, const std::filesystem::path& game_dir,
                                                const std::optional<std::filesystem::path>& launch_log_dir) {
    const std::filesystem::path executable = game_dir / kGameExecutable;
    std::error_code ec;
    (void)std::filesystem::status(executable, ec);
    if (ec) {
        return std::unexpected("QOR.exe not found. Please place the launcher in the game directory.\nExpected path: " +
                               fs::display(executable));
    }

    // An unusable policy token does not block the game: the server enforces
    // its policy itself, and the raw token still reaches the game.
    std::string label = "server-enforced";
    // A missing token or one that does not decode leaves the label "server-enforced" and skips the
    // plugin check entirely.
    if (params.policy_token) {
        if (auto policy = decode_policy_token(*params.policy_token)) {
            // Plugins are checked only when they are enabled and the policy lists at least one
            // allowed hash; a failed check stops the launch before anything is spawned.
            if (params.plugins_enabled && !policy->allowed_plugin_hashes.empty()) {
                if (auto checked = check_plugins(policy->allowed_plugin_hashes, params.plugins_path, game_dir);
                    !checked) {
                    return checked;
                }
            }
            label = policy->force_fixonly ? "true" : "false";
        }
    }
    log::info(log::target::kGame, "Launching QOR with authentication token (policy={})", label);

    // The authentication token is the game's only argument.
    platform::SpawnRequest request{executable, {params.token}, {}};
    if (!params.game_server_ip.empty()) request.extra_environment["GAME_SERVER_IP"] = params.game_server_ip;
    // This variable is always set, to "1" or "0", while the others appear only when they have a
    // value.
    request.extra_environment["QOR_PLUGIN_ENABLED"] = params.plugins_enabled ? "1" : "0";
    if (!params.plugins_path.empty()) request.extra_environment["QOR_PLUGIN_PATH"] = params.plugins_path;
    if (params.policy_token) request.extra_environment["QOR_POLICY_TOKEN"] = *params.policy_token;

    // A NUL byte cannot travel in a command line or an environment block:
    // it would cut the value short or, on Windows, forge further variables.
    const auto has_nul = [](std::string_view v) { return v.find('\0') != std::string_view::npos; };
    // The token and every environment value are checked; the executable path and the variable
    // names are not.
    bool unsafe = has_nul(params.token);
    for (const auto& [name, value] : request.extra_environment) unsafe = unsafe || has_nul(value);
    if (unsafe) return std::unexpected(std::string("launch parameters contain a NUL character"));

    const auto pid = platform::spawn_detached(request);
    if (!pid) return std::unexpected(pid.error());
    log::info(log::target::kGame, "QOR launched (PID: {})", *pid);

    // The record is a convenience for support; a failure to write it must
    // not turn a started game into a failed launch.
    if (launch_log_dir && !launch_log_dir->empty()) {
        // `label` is reused here, so the record shows "true", "false" or "server-enforced", and
        // the plugin flag is formatted as true or false.
        const std::string record = fmt::format("pid={}\ngame_server_ip={}\ninject_enabled={}\npolicy_fixonly={}\n", *pid,
                                               params.game_server_ip.empty() ? "(none)" : params.game_server_ip,
                                               params.plugins_enabled, label);
        (void)fs::write_file_atomically(*launch_log_dir / "launch.log", record);
    }
    log::info(log::target::kGame, "QOR launched");
    return {};
}

}  // namespace qor::game

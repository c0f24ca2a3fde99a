#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor::cli {

enum class Command { Help, Version, Register, Login, ChangePassword, Update, Verify, Install, Repair };

struct CliOptions {
    Command command = Command::Help;
    std::optional<std::string> user;
    std::optional<std::string> qq;
    bool remember = false;
    bool assume_yes = false;  // close a running game without asking
    std::optional<std::string> ca_file;  // trusted roots for the update and content services
    bool verbose = false;  // log lines on standard error too, not only in the log file
    bool all_files = false;  // verify: every file of the client's archives, not only the core files
    std::optional<std::uint64_t> limit_kib;  // download budget for this run, KiB/s (0: none)
    std::optional<std::string> proxy;        // proxy for this run, as Config.toml's proxy (no password)
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// The arguments after the program name. The error names what is wrong but
// never repeats a value: a password typed by mistake must not be printed.
std::expected<CliOptions, std::string> parse_command_line(std::span<const std::string_view> args);

// What the options name on disk, checked before any work: a --ca-file that
// is not a file is bad usage, like a misspelt option.
std::expected<void, std::string> check_named_files(const CliOptions& options);

std::string_view usage_text();

}  // namespace qor::cli

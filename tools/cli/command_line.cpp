#include "command_line.hpp"

#include <fmt/format.h>

namespace qor::cli {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: qor-cli <command> [options]

Signs in, registers or changes a password with the game server set in
Config.toml of the current folder (the game folder), as the launcher does.

Commands:
  register [--user NAME] [--qq NUMBER]      create an account
  login [--user NAME] [--remember] [--yes]  sign in and start QOR.exe
  passwd [--user NAME]                      change an account's password

Options:
  --user NAME   account name; asked for when missing. A login without it
                uses the saved login when there is one.
  --qq NUMBER   QQ number sent with the registration
  --remember    keep this login for later runs; a successful login without
                it removes the saved one
  --yes, -y     close a running QOR.exe without asking
  --help, -h    show this text

Passwords are never taken from the command line: they are asked for without
echo on a terminal, or read one per line from standard input.

Exit status: 0 done, 1 refused or failed, 2 bad usage.
)";

struct OptionDefinition {
    std::string_view name;
    bool takes_value;
    bool register_ok, login_ok, passwd_ok;
};

constexpr OptionDefinition kOptions[] = {
    {"--user", true, true, true, true},
    {"--qq", true, true, false, false},
    {"--remember", false, false, true, false},
    {"--yes", false, false, true, false},
};

bool allowed_for(const OptionDefinition& option, Command command) {
    switch (command) {
        case Command::Register: return option.register_ok;
        case Command::Login: return option.login_ok;
        case Command::ChangePassword: return option.passwd_ok;
        case Command::Help: return false;
    }
    return false;
}

std::string_view command_word(Command command) {
    switch (command) {
        case Command::Register: return "register";
        case Command::Login: return "login";
        case Command::ChangePassword: return "passwd";
        case Command::Help: return "--help";
    }
    return "";
}

}  // namespace

std::string_view usage_text() { return kUsage; }

std::expected<CliOptions, std::string> parse_command_line(std::span<const std::string_view> args) {
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") return CliOptions{};
    }
    if (args.empty()) return std::unexpected(std::string("no command given"));

    CliOptions options;
    if (args[0] == "register") options.command = Command::Register;
    else if (args[0] == "login") options.command = Command::Login;
    else if (args[0] == "passwd") options.command = Command::ChangePassword;
    else return std::unexpected(fmt::format("unknown command '{}'", args[0]));

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-y") arg = "--yes";
        if (!arg.starts_with("--")) {
            return std::unexpected(
                fmt::format("unexpected argument {} (passwords are never taken from the command line)", i + 1));
        }
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionDefinition* found = nullptr;
        for (const auto& candidate : kOptions) {
            if (candidate.name == name) found = &candidate;
        }
        if (found == nullptr) {
            if (name.starts_with("--pass")) {
                return std::unexpected(std::string("passwords are never taken from the command line"));
            }
            return std::unexpected(fmt::format("unknown option '{}'", name));
        }
        if (!allowed_for(*found, options.command)) {
            return std::unexpected(fmt::format("'{}' does not take {}", command_word(options.command), name));
        }

        std::optional<std::string> value;
        if (found->takes_value) {
            if (equals != std::string_view::npos) value = std::string(arg.substr(equals + 1));
            else if (i + 1 < args.size()) value = std::string(args[++i]);
            else return std::unexpected(fmt::format("{} needs a value", name));
        } else if (equals != std::string_view::npos) {
            return std::unexpected(fmt::format("{} takes no value", name));
        }

        const auto set_once = [&](auto& field, auto new_value) -> bool {
            if (field) return false;
            field = std::move(new_value);
            return true;
        };
        bool fresh = true;
        if (name == "--user") fresh = set_once(options.user, *value);
        else if (name == "--qq") fresh = set_once(options.qq, *value);
        else if (name == "--remember") fresh = set_once(options.remember, true);
        else if (name == "--yes") fresh = set_once(options.assume_yes, true);
        if (!fresh) return std::unexpected(fmt::format("{} given twice", name));
    }
    return options;
}

}  // namespace qor::cli

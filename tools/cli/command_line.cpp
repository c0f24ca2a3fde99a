/*
 * Turns the arguments after the program name into CliOptions, and checks the file that --ca-file
 * names. parse_command_line first scans every argument for --help or -h, then for --version, so
 * either wins wherever it stands. Otherwise the first argument must be a word from kCommands. Each
 * later argument is looked up by name in kOptions, which says whether it takes a value and which
 * commands accept it. A value comes after "=" or as the next argument, and each option may be
 * given once. check_named_files looks at the disk and is called separately, after a successful
 * parse.
 */
#include "command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <initializer_list>

#include "config/proxy_setting.hpp"

namespace qor::cli {
namespace {

// Printed for --help. Its last line break is removed before printing, because write_own_line adds
// one.
constexpr std::string_view kUsage =
    R"(Usage: qor-cli <command> [options]

Does what the launcher does, with the settings of Config.toml in the
current folder (the game folder).

Commands:
  register [--user NAME] [--qq NUMBER]      create an account
  login [--user NAME] [--remember] [--yes]  sign in and start QOR.exe
  passwd [--user NAME]                      change an account's password
  update [--ca-file PEM]                    check for a newer client, apply its
                                            patches, verify the core files
  verify [--all] [--ca-file PEM]            verify the core files; with --all every
                                            file of the client's archives too, listing
                                            what a repair would fetch
  repair [--ca-file PEM]                    fetch only the damaged or missing files of
                                            the installed client, then verify
  install [--ca-file PEM]                   download and install the whole client
                                            (Ctrl+C pauses; the next run resumes)

Options:
  --user NAME   account name; asked for when missing. A login without it
                uses the saved login when there is one.
  --qq NUMBER   QQ number sent with the registration
  --remember    keep this login for later runs; a successful login without
                it removes the saved one
  --yes, -y     close a running QOR.exe without asking
  --ca-file PEM trust only this certificate authority for the update and
                content services (a test realm with its own CA); the file
                must exist
  --limit KIB   download limit for this run in KiB per second, shared by
                every download (0: none); instead of download_limit_kib
  --proxy ADDR  proxy for this run instead of Config.toml's proxy: direct,
                http://[user@]host:port or socks5h://[user@]host:port; its
                password is the one the launcher saved for it, or asked for
  --verbose, -v show the log lines on standard error as well; they always
                go to qor-cli.log in the game folder
  --help, -h    show this text
  --version     show the launcher version qor-cli belongs to

Passwords are never taken from the command line: they are asked for without
echo on a terminal, or read one per line from standard input.

Progress is a bar on a terminal (fitted to its width) and a line per step
otherwise.
Exit status: 0 done (for update, verify and repair: the client is current
and verified; for install: installed and its version written), 1 refused,
failed, damaged or paused, 2 bad usage.
)";

// Maps a first argument to its Command by exact, case-sensitive comparison.
struct CommandWord {
    std::string_view word;
    Command command;
};

// Help and Version have no word here, so they are reached only through --help, -h or --version.
constexpr CommandWord kCommands[] = {
    {"register", Command::Register}, {"login", Command::Login},   {"passwd", Command::ChangePassword},
    {"update", Command::Update},     {"verify", Command::Verify}, {"install", Command::Install},
    {"repair", Command::Repair},
};

// takes_value decides whether a value is read after "=" or from the next argument. commands limits
// where the option is accepted.
struct OptionDefinition {
    std::string_view name;
    bool takes_value;
    std::initializer_list<Command> commands;  // the commands that take it
};

// The short forms -y and -v are not listed; the parser rewrites them to --yes and --verbose before
// the lookup.
const OptionDefinition kOptions[] = {
    {"--user", true, {Command::Register, Command::Login, Command::ChangePassword}},
    {"--qq", true, {Command::Register}},
    {"--remember", false, {Command::Login}},
    {"--yes", false, {Command::Login}},
    {"--ca-file", true, {Command::Update, Command::Verify, Command::Install, Command::Repair}},
    {"--all", false, {Command::Verify}},
    {"--limit", true, {Command::Update, Command::Verify, Command::Install, Command::Repair}},
    {"--proxy",
     true,
     {Command::Register, Command::Login, Command::ChangePassword, Command::Update, Command::Verify, Command::Install,
      Command::Repair}},
    {"--verbose",
     false,
     {Command::Register, Command::Login, Command::ChangePassword, Command::Update, Command::Verify, Command::Install,
      Command::Repair}},
};

// Linear search of the option's command list: for example, --qq with Command::Login gives false.
bool allowed_for(const OptionDefinition& option, Command command) {
    return std::find(option.commands.begin(), option.commands.end(), command) != option.commands.end();
}

// Gives the command's word for error messages. In parse_command_line the command always comes from
// kCommands, so the "--help" fallback is not reached there.
std::string_view command_word(Command command) {
    for (const auto& c : kCommands) {
        if (c.command == command) return c.word;
    }
    return "--help";
}

}  // namespace

std::string_view usage_text() { return kUsage; }

std::expected<CliOptions, std::string> parse_command_line(std::span<const std::string_view> args) {
    // Help is checked first and over every argument, so "qor-cli bogus --help" shows the usage
    // instead of an error, and help wins over --version.
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") return CliOptions{};
    }
    for (const std::string_view arg : args) {
        if (arg == "--version") return CliOptions{.command = Command::Version};
    }
    // An empty argument list reaches this only after neither help nor version was found.
    if (args.empty()) return std::unexpected(std::string("no command given"));

    CliOptions options;
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandWord& c) { return c.word == args[0]; });
    if (known == std::end(kCommands)) return std::unexpected(fmt::format("unknown command '{}'", args[0]));
    options.command = known->command;

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-y") arg = "--yes";
        if (arg == "-v") arg = "--verbose";
        // Any word not starting with "--" is refused by its position, never its text: "login
        // secret" gives "unexpected argument 2".
        if (!arg.starts_with("--")) {
            return std::unexpected(
                fmt::format("unexpected argument {} (passwords are never taken from the command line)", i + 1));
        }
        // "--user=bob" splits at the first '=' into "--user" and "bob". Without '=', find gives
        // npos and the name is the whole argument.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionDefinition* found = nullptr;
        for (const auto& candidate : kOptions) {
            if (candidate.name == name) found = &candidate;
        }
        if (found == nullptr) {
            // An unknown option such as "--password=x" gets a fixed message that repeats nothing
            // typed.
            if (name.starts_with("--pass")) {
                return std::unexpected(std::string("passwords are never taken from the command line"));
            }
            // Only the part before '=' is quoted, so "--usr=secret" reports "unknown option
            // '--usr'".
            return std::unexpected(fmt::format("unknown option '{}'", name));
        }
        if (!allowed_for(*found, options.command)) {
            return std::unexpected(fmt::format("'{}' does not take {}", command_word(options.command), name));
        }

        std::optional<std::string> value;
        if (found->takes_value) {
            // The next argument is taken even when it starts with "--": "--user --remember" sets
            // the user to "--remember". An option at the end with no value is refused.
            if (equals != std::string_view::npos) value = std::string(arg.substr(equals + 1));
            else if (i + 1 < args.size()) value = std::string(args[++i]);
            else return std::unexpected(fmt::format("{} needs a value", name));
        } else if (equals != std::string_view::npos) {
            // A flag given a value, such as "--remember=yes", is refused.
            return std::unexpected(fmt::format("{} takes no value", name));
        }

        // The field is an optional or a bool. Testing it catches a second --user, and a second
        // --remember, because the first set it to true.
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
        else if (name == "--ca-file") fresh = set_once(options.ca_file, *value);
        else if (name == "--verbose") fresh = set_once(options.verbose, true);
        else if (name == "--all") fresh = set_once(options.all_files, true);
        else if (name == "--limit") {
            // from_chars takes only decimal digits. "-5", "10k" and an empty value are refused,
            // and a number past 64 bits fails with result_out_of_range. "--limit 512" stores 512.
            std::uint64_t kib = 0;
            const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), kib);
            if (value->empty() || ec != std::errc{} || end != value->data() + value->size()) {
                return std::unexpected(std::string("--limit takes a whole number of KiB per second"));
            }
            // The value is parsed before the duplicate check, so "--limit 5 --limit x" reports the
            // bad number and not the repeat.
            fresh = set_once(options.limit_kib, kib);
        } else if (name == "--proxy") {
            // Only the stored, passwordless form of the proxy is kept. A password inside the
            // address is refused without echoing it.
            const auto proxy = config::parse_proxy_setting(*value);
            if (!proxy) return std::unexpected("--proxy: " + proxy.error().message());
            if (!proxy->password.empty()) return std::unexpected(std::string("passwords are never taken from the command line"));
            fresh = set_once(options.proxy, proxy->stored());
        }
        if (!fresh) return std::unexpected(fmt::format("{} given twice", name));
    }
    return options;
}

std::expected<void, std::string> check_named_files(const CliOptions& options) {
    // Without --ca-file there is nothing to check.
    if (!options.ca_file) return {};
    std::error_code ec;
    const std::filesystem::path file(*options.ca_file);
    // is_regular_file follows symlinks, so a link to a file passes. An error in ec simply reads as
    // false.
    if (std::filesystem::is_regular_file(file, ec)) return {};
    // A path whose status cannot be read also gives false here, so it is reported as "no such
    // file".
    const bool exists = std::filesystem::exists(file, ec);
    return std::unexpected(fmt::format("--ca-file {}: {}", *options.ca_file,
                                       exists ? "not a file" : "no such file"));
}

}  // namespace qor::cli

// qor-cli: the launcher's account actions without its window.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "account_commands.hpp"
#include "build_settings.hpp"
#include "command_line.hpp"
#include "console_line.hpp"
#include "log/log.hpp"
#include "log_file.hpp"
#include "platform/platform.hpp"
#include "progress_display.hpp"
#include "updater_commands.hpp"

int main(int argc, char** argv) {
    using namespace qor;
    // Set before anything is printed, so every later line goes out as UTF-8.
    platform::use_utf8_console_output();

    // argv + 1 skips the program name. The views point into argv, which lives for the whole of
    // main.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = cli::parse_command_line(args);
    if (!options) {
        // The error may quote an argument as it was typed.
        cli::write_line(stderr, "qor-cli: " + options.error());
        cli::write_own_line(stderr, "Try 'qor-cli --help'.");
        return cli::kExitUsage;
    }
    if (options->command == cli::Command::Help) {
        std::string_view usage = cli::usage_text();
        // The usage text ends with a line break. write_own_line adds its own, so one is removed to
        // avoid a blank last line.
        if (usage.ends_with('\n')) usage.remove_suffix(1);
        cli::write_own_line(stdout, usage);
        return cli::kExitOk;
    }
    if (options->command == cli::Command::Version) {
        cli::write_own_line(stdout, fmt::format("qor-cli {}", build_settings::kLauncherVersion));
        return cli::kExitOk;
    }
    // Checked before the log is opened or the context loaded, so a bad --ca-file exits with status
    // 2 without touching the folder.
    if (auto named = cli::check_named_files(*options); !named) {
        cli::write_line(stderr, "qor-cli: " + named.error());
        cli::write_own_line(stderr, "Try 'qor-cli --help'.");
        return cli::kExitUsage;
    }

    // Standard output carries only the results. Log lines go to the log file
    // in the game folder (the working directory), and to standard error only
    // with --verbose: on a terminal they would push the progress bar around.
    cli::ProgressDisplay display(platform::error_output_is_terminal(), platform::error_output_columns);
    std::error_code ec;
    // On failure current_path gives an empty path, so the log becomes "qor-cli.log" relative to
    // wherever the process runs.
    const std::filesystem::path game_dir = std::filesystem::current_path(ec);
    auto log_file = cli::open_log_file(game_dir);
    // A log that cannot be opened is reported but not fatal: the sink below then writes only to
    // the display.
    if (!log_file) {
        display.print(fmt::format("qor-cli: cannot write {}: {}", cli::kLogFileName, log_file.error()));
    }
    const bool colour = log::colour_wanted_from_environment();
    log::init(colour);
    // The sink holds display, log_file and options by reference. They are declared before it, so
    // they are destroyed after it. The file always gets uncoloured lines; standard error gets
    // coloured ones only with --verbose.
    const log::Capture sink([&](log::Level level, std::string_view target, std::string_view message) {
        if (log_file) (void)log_file->write(log::format_line(level, target, message, false));
        if (options->verbose) display.print(log::format_line(level, target, message, colour));
    });

    // Loaded after the sink is in place, so its log lines reach the log file.
    const auto context = cli::load_context(*options);
    if (!context) {
        display.print(context.error());
        return cli::kExitRefused;
    }
    // Each command returns its own exit status. Only the updater commands take the display for
    // their progress bars.
    switch (options->command) {
        case cli::Command::Register: return cli::register_command(*context, *options);
        case cli::Command::Login: return cli::login_command(*context, *options);
        case cli::Command::ChangePassword: return cli::change_password_command(*context, *options);
        case cli::Command::Update: return cli::update_command(*context, *options, display);
        case cli::Command::Verify: return cli::verify_command(*context, *options, display);
        case cli::Command::Install: return cli::install_command(*context, *options, display);
        case cli::Command::Repair: return cli::repair_command(*context, *options, display);
        case cli::Command::Help:
        case cli::Command::Version: break;
    }
    // Help and Version returned earlier, so only they would fall through to here.
    return cli::kExitOk;
}

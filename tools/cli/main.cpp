// qor-cli: the launcher's account actions without its window.
#include <cstdio>
#include <string_view>
#include <vector>

#include "account_commands.hpp"
#include "updater_commands.hpp"
#include "command_line.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace {

void write_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qor;
    platform::use_utf8_console_output();

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = cli::parse_command_line(args);
    if (!options) {
        write_text(stderr, "qor-cli: " + options.error() + "\nTry 'qor-cli --help'.\n");
        return cli::kExitUsage;
    }
    if (options->command == cli::Command::Help) {
        write_text(stdout, cli::usage_text());
        return cli::kExitOk;
    }

    // The launcher's log lines, on standard error: standard output carries
    // only the results.
    const bool colour = log::colour_wanted_from_environment();
    log::init(colour);
    const log::Capture to_stderr([colour](log::Level level, std::string_view target, std::string_view message) {
        write_text(stderr, log::format_line(level, target, message, colour));
    });

    const auto context = cli::load_context();
    if (!context) {
        write_text(stderr, context.error() + "\n");
        return cli::kExitRefused;
    }
    switch (options->command) {
        case cli::Command::Register: return cli::register_command(*context, *options);
        case cli::Command::Login: return cli::login_command(*context, *options);
        case cli::Command::ChangePassword: return cli::change_password_command(*context, *options);
        case cli::Command::Update: return cli::update_command(*context, *options);
        case cli::Command::Verify: return cli::verify_command(*context, *options);
        case cli::Command::Install: return cli::install_command(*context, *options);
        case cli::Command::Help: break;
    }
    return cli::kExitOk;
}

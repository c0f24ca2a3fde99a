// The window's sign-in, registration and password change, asked for on the
// console: the same checks in the same order, the same texts, the same
// handling of the saved login and of a game that is already running.
#include "account_commands.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

#include "app/status_texts.hpp"
#include "crypto/digest.hpp"
#include "game/launch.hpp"
#include "game/machine_id.hpp"
#include "log/log.hpp"
#include "network/account.hpp"
#include "platform/platform.hpp"

namespace qor::cli {
namespace {

using texts::Text;

constexpr std::string_view kCli = "qor_launcher::cli";

void write_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Results on standard output; refusals, prompts and log lines on standard
// error, so that a script reading standard output sees only what was done.
int succeed(std::string_view text) {
    write_line(stdout, text);
    return kExitOk;
}

int refuse(std::string_view text) {
    write_line(stderr, text);
    return kExitRefused;
}

int refuse(const CliContext& context, Text row) { return refuse(context.texts[row]); }

int refuse(const CliContext& context, Text row, std::string_view detail) {
    return refuse(std::string(context.texts[row]) + ": " + std::string(detail));
}

std::string prompt_for(const CliContext& context, Text hint) { return std::string(context.texts[hint]) + ": "; }

// End of input counts as nothing typed; the emptiness checks then refuse.
std::string ask(const CliContext& context, Text hint) {
    return platform::read_console_line(prompt_for(context, hint)).value_or("");
}

std::string ask_secret(const CliContext& context, Text hint) {
    return platform::read_secret_line(prompt_for(context, hint)).value_or("");
}

bool server_configured(const CliContext& context) {
    return context.config.has_server();
}

int refuse_server_error(const CliContext& context, std::string_view key) {
    return refuse(context, network::server_error_text(key));
}

// The game-already-running dialog as a question; --yes answers it.
bool confirm_closing_running_game(const CliContext& context, const CliOptions& options) {
    write_line(stderr, context.texts[Text::GameAlreadyRunningTitle]);
    write_line(stderr, context.texts[Text::GameAlreadyRunningPrompt]);
    if (options.assume_yes) return true;
    const std::string question = std::string(context.texts[Text::CloseAndContinue]) + " [y] / " +
                                 std::string(context.texts[Text::Cancel]) + " [N]: ";
    const std::string answer = platform::read_console_line(question).value_or("");
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int launch(const CliContext& context, const game::LaunchParams& params) {
    auto launched = game::launch_game(params);
    if (!launched) return refuse(context, Text::LaunchFailed, launched.error());
    return kExitOk;
}

}  // namespace

std::expected<CliContext, std::string> load_context() {
    config::AppConfig config = config::load_config_or_empty(kCli);
    std::optional<network::ApiClient> api_client = network::ApiClient::from_config(config, kCli);

    auto credentials = storage::CredentialStorage::create();
    if (!credentials) return std::unexpected("Failed to create credential storage: " + credentials.error());

    std::error_code ec;
    std::filesystem::path game_dir = std::filesystem::current_path(ec);
    const texts::TextTable& table = texts::table_for(config.language);
    return CliContext{std::move(config), table, std::move(api_client), std::move(*credentials), std::move(game_dir)};
}

int register_command(const CliContext& context, const CliOptions& options) {
    if (!server_configured(context)) return refuse(context, Text::ServerNotConfigured);
    const std::string username = options.user ? *options.user : ask(context, Text::RegisterUsernameHint);
    if (username.empty()) return refuse(context, Text::EnterUsername);
    const std::string password = ask_secret(context, Text::RegisterPasswordHint);
    if (password.empty()) return refuse(context, Text::EnterPassword);
    if (ask_secret(context, Text::RegisterConfirmHint) != password) return refuse(context, Text::PasswordsDoNotMatch);

    const std::string digest = crypto::md5_hex(password);
    // Sent as typed; the server judges the format ("invalid_qq").
    std::optional<std::string> qq;
    if (options.qq && !options.qq->empty()) qq = *options.qq;
    if (!context.api_client) return refuse(context, Text::ClientNotInitialized);

    log::info(kCli, "Register task started: user={}", username);
    const auto reply = network::register_account(*context.api_client, username, digest, qq);
    if (!reply) return refuse(context, Text::NetworkError, reply.error());
    if (!reply->success) return refuse_server_error(context, reply->error_key);
    return succeed(context.texts[Text::RegistrationSuccessful]);
}

int change_password_command(const CliContext& context, const CliOptions& options) {
    if (!server_configured(context)) return refuse(context, Text::ServerNotConfigured);
    const std::string username = options.user ? *options.user : ask(context, Text::LoginUsernameHint);
    if (username.empty()) return refuse(context, Text::EnterUsername);
    const std::string current = ask_secret(context, Text::CurrentPasswordHint);
    if (current.empty()) return refuse(context, Text::EnterCurrentPassword);
    const std::string fresh = ask_secret(context, Text::NewPasswordHint);
    if (fresh.empty()) return refuse(context, Text::EnterNewPassword);
    if (ask_secret(context, Text::ConfirmNewPasswordHint) != fresh) return refuse(context, Text::PasswordsDoNotMatch);

    const std::string old_digest = crypto::md5_hex(current);
    const std::string new_digest = crypto::md5_hex(fresh);
    if (!context.api_client) return refuse(context, Text::ClientNotInitialized);

    log::info(kCli, "Change password task started: user={}", username);
    const auto reply = network::change_password(*context.api_client, username, old_digest, new_digest);
    if (!reply) return refuse(context, Text::NetworkError, reply.error());
    if (!reply->success) return refuse_server_error(context, reply->error_key);
    // The saved login is left alone, as in the window: it is rewritten or
    // removed only by the next successful login.
    return succeed(context.texts[Text::PasswordChangedSuccessfully]);
}

int login_command(const CliContext& context, const CliOptions& options) {
    if (!server_configured(context)) return refuse(context, Text::ServerNotConfigured);
    // The CLI runs no updater, so "busy" and a pending forced update never apply.
    if (!game::game_installed(context.game_dir)) return refuse(app::status::kNoClientInstalled);

    // The saved login stands in for the filled-in form of the window, with
    // its remember box ticked; an unusable file counts as none.
    std::optional<storage::SavedLogin> saved;
    if (!options.user && context.credentials.exists()) {
        if (auto loaded = context.credentials.load()) saved = std::move(*loaded);
    }
    const bool remember = options.remember || saved.has_value();
    std::string username;
    std::string password;
    if (saved) {
        username = saved->username;
        password = saved->password;
        log::info(kCli, "Using the saved login: user={}", username);
    } else {
        username = options.user ? *options.user : ask(context, Text::LoginUsernameHint);
        if (username.empty()) return refuse(context, Text::EnterUsernameAndPassword);
        password = ask_secret(context, Text::LoginPasswordHint);
    }
    if (username.empty() || password.empty()) return refuse(context, Text::EnterUsernameAndPassword);

    const auto mac = game::machine_id();
    if (!mac) return refuse(context, Text::MacAddressFailed, mac.error());
    const std::string digest = crypto::md5_hex(password);
    if (!context.api_client) return refuse(context, Text::ClientNotInitialized);

    log::info(kCli, "Login task started: user={}, mac={}", username, *mac);
    const network::LoginRequest request{context.config.server_url,           username, digest, *mac,
                                        context.config.plugin_inject_enabled, context.config.game_server_ip_enabled};
    network::LoginResult result = network::run_login(*context.api_client, request);
    if (!result.outcome) return refuse(context, Text::NetworkError, result.outcome.error());
    if (!result.outcome->success) return refuse_server_error(context, result.outcome->reply);

    if (remember) {
        if (auto stored = context.credentials.save(username, password); !stored) {
            log::warn(kCli, "Failed to save credentials: {}", stored.error());
        }
    } else {
        context.credentials.remove();
    }
    write_line(stdout, context.texts[Text::LoginSuccessful]);

    const game::LaunchParams params{result.outcome->token, result.policy_token, context.config.plugins_path,
                                    context.config.plugin_inject_enabled, result.game_server_ip.value_or("")};
    if (!game::game_is_running()) {
        if (const int status = launch(context, params); status != kExitOk) return status;
        log::info(kCli, "Game launched: user={}", username);
        return kExitOk;
    }

    // Declining leaves the running game alone and starts nothing; the login
    // itself stood, so the saved login above is kept either way.
    if (!confirm_closing_running_game(context, options)) return kExitRefused;
    log::info(kCli, "Closing QOR.exe before relaunch");
    write_line(stderr, context.texts[Text::ClosingGame]);
    try {
        game::close_running_game([] { return false; });
    } catch (const std::exception& e) {
        return refuse(context, Text::LaunchFailed, std::string("task failed: ") + e.what());
    }
    if (const int status = launch(context, params); status != kExitOk) return status;
    log::info(kCli, "Game launched after closing previous instance");
    return kExitOk;
}

}  // namespace qor::cli

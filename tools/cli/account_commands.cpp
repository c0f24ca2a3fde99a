// The window's sign-in, registration and password change, asked for on the
// console. The account flow is the launcher's own; this file only asks for
// what the window's forms would hold and prints the flow's messages.
#include "account_commands.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "account/account_changes.hpp"
#include "account/sign_in.hpp"
#include "game/launch.hpp"
#include "game/machine_id.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "storage/proxy_password.hpp"
#include "console_line.hpp"
#include "fs/atomic_write.hpp"
#include "runtime/guarded.hpp"
#include "texts/fill.hpp"
#include "texts/status_texts.hpp"

namespace qor::cli {
namespace {

using texts::Text;

constexpr std::string_view kCli = "qor_launcher::cli";

// Results on standard output; refusals, prompts and log lines on standard
// error, so that a script reading standard output sees only what was done.
int show(const account::Message& message) {
    write_line(message.is_error ? stderr : stdout, message.text);
    return message.is_error ? kExitRefused : kExitOk;
}

std::string prompt_for(const CliContext& context, Text hint) { return std::string(context.texts[hint]) + ": "; }

// End of input counts as nothing typed; the flow's checks then refuse.
std::string ask(const CliContext& context, Text hint) {
    return platform::read_console_line(prompt_for(context, hint)).value_or("");
}

std::string ask_secret(const CliContext& context, Text hint) {
    return platform::read_secret_line(prompt_for(context, hint)).value_or("");
}

// The game-already-running dialog as a question; --yes answers it.
bool confirm_closing_running_game(const CliContext& context, const CliOptions& options) {
    write_own_line(stderr, context.texts[Text::GameAlreadyRunningTitle]);
    write_own_line(stderr, context.texts[Text::GameAlreadyRunningPrompt]);
    if (options.assume_yes) return true;
    const std::string question = std::string(context.texts[Text::CloseAndContinue]) + " [y] / " +
                                 std::string(context.texts[Text::Cancel]) + " [N]: ";
    const std::string answer = platform::read_console_line(question).value_or("");
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int launch(const CliContext& context, const game::LaunchParams& params, bool after_closing,
           std::string_view username) {
    // launch.log goes beside qor-cli, as the launcher's goes beside the launcher.
    std::optional<std::filesystem::path> log_dir;
    if (auto exe = platform::executable_path()) log_dir = exe->parent_path();
    if (auto failed = account::launch_game(context.texts, params, context.game_dir, log_dir, after_closing, username,
                                           kCli)) {
        return show(*failed);
    }
    return kExitOk;
}

}  // namespace

// The proxy and budget of Config.toml, or of the command line for this run.
// A proxy with a user takes the password typed into Config.toml (moved out
// of it at start, as the launcher does), the one the launcher saved for it,
// or asks.
network::ConnectionSettings connection_settings(const config::AppConfig& config, const CliOptions& options,
                                                const storage::ProxyPasswordStorage* saved,
                                                const std::optional<std::string>& typed_into_config) {
    network::ConnectionSettings connection;
    connection.rate_limit =
        std::make_shared<network::RateLimit>(config::download_limit_bytes(options.limit_kib.value_or(config.download_limit_kib)));
    if (auto proxy = config::parse_proxy_setting(options.proxy.value_or(config.proxy))) connection.proxy = std::move(*proxy);
    auto& proxy = connection.proxy;
    if (proxy.user.empty() || !proxy.password.empty()) return connection;
    if (typed_into_config && !options.proxy) {
        proxy.password = *typed_into_config;
        return connection;
    }
    if (saved) {
        if (auto password = saved->load(proxy.stored())) {
            proxy.password = std::move(*password);
            return connection;
        }
    }
    proxy.password = platform::read_secret_line(fmt::format("Proxy password for {}@{}: ", proxy.user, proxy.shown())).value_or("");
    return connection;
}

std::expected<CliContext, std::string> load_context(const CliOptions& options) {
    config::ConfigAtStart start = config::load_config_at_start(kCli);
    config::AppConfig& config = start.config;
    const texts::StatusTexts& words = texts::console_status_texts_for(config.language);
    if (start.moved_aside) {
        write_line(stderr, texts::fill_in(words.config_moved_aside, fs::display(start.moved_aside->from.filename()),
                                          fs::display(start.moved_aside->to.filename())));
    }
    const auto saved = storage::ProxyPasswordStorage::create();
    const auto typed = storage::move_proxy_password_out_of_config(config, saved ? &*saved : nullptr, kCli);
    network::ConnectionSettings connection = connection_settings(config, options, saved ? &*saved : nullptr, typed);
    network::HttpOptions http;
    http.connection = connection;
    std::optional<network::ApiClient> api_client = network::ApiClient::from_config(config, kCli, http);

    auto credentials = storage::CredentialStorage::create();
    if (!credentials) return std::unexpected("Failed to create credential storage: " + credentials.error());

    std::error_code ec;
    std::filesystem::path game_dir = std::filesystem::current_path(ec);
    const texts::TextTable& table = texts::table_for(config.language);
    return CliContext{std::move(config),         table, std::move(api_client), std::move(*credentials),
                      std::move(game_dir), std::move(connection)};
}

int register_command(const CliContext& context, const CliOptions& options) {
    const auto prepare = [&](const account::RegistrationForm& form) {
        return account::prepare_registration(context.texts, context.config.has_server(), form,
                                             context.api_client.has_value());
    };
    account::RegistrationForm form;
    form.qq = options.qq.value_or("");
    // Asked one at a time; the flow's own checks refuse as soon as one is missing.
    if (!context.config.has_server()) return show(prepare(form).error());
    form.username = options.user ? *options.user : ask(context, Text::RegisterUsernameHint);
    if (form.username.empty()) return show(prepare(form).error());
    form.password = ask_secret(context, Text::RegisterPasswordHint);
    if (form.password.empty()) return show(prepare(form).error());
    form.confirm = ask_secret(context, Text::RegisterConfirmHint);

    auto registration = prepare(form);
    if (!registration) return show(registration.error());
    log::info(kCli, "Register task started: user={}", registration->username);
    const auto reply = network::register_account(*context.api_client, registration->username,
                                                 registration->password_md5, registration->qq);
    return show(account::describe_reply(context.texts, texts::console_status_texts_for(context.config.language), reply,
                                        Text::RegistrationSuccessful));
}

int change_password_command(const CliContext& context, const CliOptions& options) {
    const auto prepare = [&](const account::PasswordChangeForm& form) {
        return account::prepare_password_change(context.texts, context.config.has_server(), form,
                                                context.api_client.has_value());
    };
    account::PasswordChangeForm form;
    if (!context.config.has_server()) return show(prepare(form).error());
    form.username = options.user ? *options.user : ask(context, Text::LoginUsernameHint);
    if (form.username.empty()) return show(prepare(form).error());
    form.current = ask_secret(context, Text::CurrentPasswordHint);
    if (form.current.empty()) return show(prepare(form).error());
    form.fresh = ask_secret(context, Text::NewPasswordHint);
    if (form.fresh.empty()) return show(prepare(form).error());
    form.confirm = ask_secret(context, Text::ConfirmNewPasswordHint);

    auto change = prepare(form);
    if (!change) return show(change.error());
    log::info(kCli, "Change password task started: user={}", change->username);
    const auto reply = network::change_password(*context.api_client, change->username, change->old_md5, change->new_md5);
    // The saved login is left alone, as in the window: it is rewritten or
    // removed only by the next successful login.
    return show(account::describe_reply(context.texts, texts::console_status_texts_for(context.config.language), reply,
                                        Text::PasswordChangedSuccessfully));
}

int login_command(const CliContext& context, const CliOptions& options) {
    // The CLI runs no updater, so "busy" and a pending forced update never apply.
    const account::SignInGate gate{context.config.has_server(), game::game_installed(context.game_dir), false, false,
                                   context.config.language, true};
    if (auto refusal = account::refuse_sign_in(context.texts, gate)) return show(*refusal);

    // The saved login stands in for the filled-in form of the window, with
    // its remember box ticked; an unusable file counts as none.
    std::optional<storage::SavedLogin> saved;
    if (!options.user && context.credentials.exists()) {
        if (auto loaded = context.credentials.load()) saved = std::move(*loaded);
    }
    account::SignedInAs who{{}, {}, options.remember || saved.has_value()};
    if (saved) {
        who.username = saved->username;
        who.password = saved->password;
        log::info(kCli, "Using the saved login: user={}", who.username);
    } else {
        who.username = options.user ? *options.user : ask(context, Text::LoginUsernameHint);
        if (!who.username.empty()) who.password = ask_secret(context, Text::LoginPasswordHint);
    }

    auto request = account::prepare_login(context.texts, gate, context.config, who.username, who.password,
                                          [] { return game::machine_id(); }, context.api_client.has_value(), kCli);
    if (!request) return show(request.error());
    const network::LoginResult result = network::run_login(*context.api_client, *request);
    auto completion = account::complete_login(context.texts, result, context.config, context.credentials, who, kCli);
    if (const int status = show(completion.message); !completion.launch) return status;

    if (!game::game_is_running()) return launch(context, *completion.launch, false, who.username);
    // Declining leaves the running game alone and starts nothing; the login
    // itself stood, so the saved login above is kept either way.
    if (!confirm_closing_running_game(context, options)) return kExitRefused;
    log::info(kCli, "Closing QOR.exe before relaunch");
    write_own_line(stderr, context.texts[Text::ClosingGame]);
    auto closed = runtime::guarded(
        [] () -> std::optional<std::string> {
            game::close_running_game([] { return false; });
            return std::nullopt;
        },
        [](std::string failure) -> std::optional<std::string> { return failure; });
    if (closed) return show({std::string(context.texts[Text::LaunchFailed]) + ": " + *closed, true});
    return launch(context, *completion.launch, true, who.username);
}

}  // namespace qor::cli

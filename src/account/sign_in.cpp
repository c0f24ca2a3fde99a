/*
 * Carries a sign-in through three steps that a front end calls in turn. prepare_login checks the
 * gate and the form and builds the LoginRequest. complete_login turns the login result into a
 * message and, on success, launch parameters, and updates the saved credentials. launch_game
 * starts the game and returns a message only when it fails. Every refusal is an error Message,
 * built either from the text table or from the status words.
 */
#include "account/sign_in.hpp"

#include "account/server_errors.hpp"
#include "crypto/digest.hpp"
#include "log/log.hpp"
#include "texts/status_texts.hpp"

namespace qor::account {
namespace {

using texts::Text;

// The second overload appends ": " and a detail, giving for example "<NetworkError text>: <failure
// words>".
Message error(const texts::TextTable& texts, Text row) { return {std::string(texts[row]), true}; }

Message error(const texts::TextTable& texts, Text row, std::string_view detail) {
    return {std::string(texts[row]) + ": " + std::string(detail), true};
}

}  // namespace

std::optional<Message> refuse_sign_in(const texts::TextTable& texts, const SignInGate& gate) {
    // Console front ends get the console variant of the status words, in the gate's language.
    const texts::StatusTexts& words =
        gate.console ? texts::console_status_texts_for(gate.language) : texts::status_texts_for(gate.language);
    // The server check uses the text table; the three refusals after it use the status words. The
    // order decides which reason is shown when several apply.
    if (!gate.server_configured) return error(texts, Text::ServerNotConfigured);
    if (!gate.client_installed) return Message{std::string(words.no_client_installed), true};
    if (gate.updater_busy) return Message{std::string(words.busy_updating), true};
    if (gate.forced_update_pending) return Message{std::string(words.forced_update_pending), true};
    return std::nullopt;
}

std::expected<network::LoginRequest, Message> prepare_login(const texts::TextTable& texts, const SignInGate& gate,
                                                            const config::AppConfig& config,
                                                            std::string_view username, std::string_view password,
                                                            const MachineId& machine_id, bool have_client,
                                                            std::string_view log_target) {
    // Order: gate, form, machine id, digest, client. Each step returns at the first refusal.
    if (auto refusal = refuse_sign_in(texts, gate)) return std::unexpected(std::move(*refusal));
    if (username.empty() || password.empty()) return std::unexpected(error(texts, Text::EnterUsernameAndPassword));
    // The machine id is looked up only once both fields are filled, so an empty form never
    // triggers the lookup.
    auto mac = machine_id();
    // The lookup's own error string is appended after the MacAddressFailed text.
    if (!mac) return std::unexpected(error(texts, Text::MacAddressFailed, mac.error()));
    std::string digest = crypto::md5_hex(password);
    if (!have_client) return std::unexpected(error(texts, Text::ClientNotInitialized));

    // The start line names the user and the machine id, but never the password or its digest.
    log::info(log_target, "Login task started: user={}, mac={}", username, *mac);
    return network::LoginRequest{config.server_url,           std::string(username),
                                 std::move(digest),           std::move(*mac),
                                 config.plugin_inject_enabled, config.game_server_ip_enabled};
}

LoginCompletion complete_login(const texts::TextTable& texts, const network::LoginResult& result,
                               const config::AppConfig& config, const storage::CredentialStorage& credentials,
                               const SignedInAs& who, std::string_view log_target) {
    // The call failed, so no launch is prepared and the saved credentials are left as they were.
    if (!result.outcome) {
        // The player reads where the fault lies; the library's sentence is for the log.
        const network::CallError& failed = result.outcome.error();
        log::warn(log_target, "Login failed: {}", failed.display());
        return {error(texts, Text::NetworkError, failed.words(texts::status_texts_for(config.language))), std::nullopt};
    }
    // The server refused; the reply field is mapped to an interface text by server_error_text.
    if (!result.outcome->success) return {error(texts, server_error_text(result.outcome->reply)), std::nullopt};

    // Credentials are touched only after a successful login. A failed save is only logged, and the
    // login still counts as successful.
    if (who.remember) {
        if (auto saved = credentials.save(who.username, who.password); !saved) {
            log::warn(log_target, "Failed to save credentials: {}", saved.error());
        }
    } else {
        credentials.remove();
    }
    // A missing game server address becomes an empty string in the launch parameters.
    game::LaunchParams launch{result.outcome->token, result.policy_token, config.plugins_path,
                              config.plugin_inject_enabled, result.game_server_ip.value_or("")};
    return {Message{std::string(texts[Text::LoginSuccessful]), false}, std::move(launch)};
}

std::optional<Message> launch_game(const texts::TextTable& texts, const game::LaunchParams& launch,
                                   const std::filesystem::path& game_dir,
                                   const std::optional<std::filesystem::path>& launch_log_dir, bool after_closing,
                                   std::string_view username, std::string_view log_target) {
    // When the game does not start, the launcher's error string follows the LaunchFailed text.
    auto launched = game::launch_game_in(launch, game_dir, launch_log_dir);
    if (!launched) return error(texts, Text::LaunchFailed, launched.error());
    // after_closing changes only which line is logged; the result is the same either way.
    if (after_closing) {
        log::info(log_target, "Game launched after closing previous instance");
    } else {
        log::info(log_target, "Game launched: user={}", username);
    }
    return std::nullopt;
}

}  // namespace qor::account

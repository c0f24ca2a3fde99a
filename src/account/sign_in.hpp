#pragma once

// Signing in, from the typed form to the started game, for every front end:
// the window and qor-cli run the same checks in the same order, show the
// same texts and treat the saved login and a running game alike. The front
// ends only decide when each step runs and how its message is shown.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/message.hpp"
#include "config/app_config.hpp"
#include "game/launch.hpp"
#include "network/account.hpp"
#include "storage/credentials.hpp"
#include "texts/text_table.hpp"

namespace qor::account {

// What may stand between the sign-in button and the server.
struct SignInGate {
    bool server_configured = false;
    bool client_installed = false;
    bool updater_busy = false;
    bool forced_update_pending = false;
    texts::Language language = texts::Language::ZhCn;  // of the refusals' words
    bool console = false;                              // qor-cli: the words name commands, not buttons
};

// The first reason not to sign in at all, before the form is looked at.
std::optional<Message> refuse_sign_in(const texts::TextTable& texts, const SignInGate& gate);

using MachineId = std::function<std::expected<std::string, std::string>()>;

// The gate, the form, the machine identity and the password digest, in that
// order: the login request to send, or the refusal to show. Logs the start
// line under `log_target` when the request is ready.
std::expected<network::LoginRequest, Message> prepare_login(const texts::TextTable& texts, const SignInGate& gate,
                                                            const config::AppConfig& config,
                                                            std::string_view username, std::string_view password,
                                                            const MachineId& machine_id, bool have_client,
                                                            std::string_view log_target);

// Who signed in, and whether the login is to be kept.
struct SignedInAs {
    std::string username;
    std::string password;
    bool remember = false;
};

struct LoginCompletion {
    Message message;
    std::optional<game::LaunchParams> launch;  // what to start, after a successful login
};

// Turns the login task's result into its message; after a success saves the
// login (or removes a saved one when it is not to be kept) and prepares the
// launch from the token, the policy token and the game server address.
LoginCompletion complete_login(const texts::TextTable& texts, const network::LoginResult& result,
                               const config::AppConfig& config, const storage::CredentialStorage& credentials,
                               const SignedInAs& who, std::string_view log_target);

// Starts the game; the message to show when it does not start.
std::optional<Message> launch_game(const texts::TextTable& texts, const game::LaunchParams& launch,
                                   const std::filesystem::path& game_dir,
                                   const std::optional<std::filesystem::path>& launch_log_dir, bool after_closing,
                                   std::string_view username, std::string_view log_target);

}  // namespace qor::account

// Sign-in, registration, password change and the game-already-running dialog.
#include "app/launcher_app.hpp"
#include "app/status_texts.hpp"
#include "crypto/digest.hpp"
#include "game/launch.hpp"
#include "log/log.hpp"

namespace qor::app {

using log::target::kHandlers;
using texts::Text;

namespace {

// Runs an account task's body; an exception becomes the task's error, so the
// window always hears back and never waits on a task that died.
template <typename Body, typename OnError>
auto guarded(Body&& body, OnError&& on_error) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        return on_error(std::string("task failed: ") + e.what());
    } catch (...) {
        return on_error(std::string("task failed"));
    }
}

// What a register or change-password task reports when its body failed.
std::expected<network::AccountReply, std::string> reply_failure(std::string error) {
    return std::unexpected(std::move(error));
}

}  // namespace

bool LauncherApp::sign_in_enabled() const {
    return installed && !busy && !(forced_update && !pending_patches.empty()) && !login_username.empty() &&
           !login_password.empty() && pending_op == PendingOp::None;
}

bool LauncherApp::register_enabled() const {
    return !reg_username.empty() && !reg_password.empty() && !reg_confirm.empty() && pending_op == PendingOp::None;
}

bool LauncherApp::change_password_enabled() const {
    return !cp_username.empty() && !cp_current.empty() && !cp_new.empty() && !cp_confirm.empty() &&
           pending_op == PendingOp::None;
}

bool LauncherApp::refuse_unconfigured() {
    if (!config.has_server()) {
        show_message(row(Text::ServerNotConfigured), true);
        return true;
    }
    return false;
}

std::string LauncherApp::server_error_message(std::string_view key) const {
    return row(network::server_error_text(key));
}

void LauncherApp::sign_in() {
    if (pending_op != PendingOp::None) return;
    message.reset();
    if (refuse_unconfigured()) return;
    if (!installed) return show_message(std::string(status::kNoClientInstalled), true);
    if (busy) return show_message(std::string(status::kBusyUpdating), true);
    if (forced_update && !pending_patches.empty()) return show_message(std::string(status::kForcedUpdatePending), true);
    if (login_username.empty() || login_password.empty()) return show_message(row(Text::EnterUsernameAndPassword), true);

    auto mac = services.machine_id();
    if (!mac) return show_message(row(Text::MacAddressFailed) + ": " + mac.error(), true);
    const std::string digest = crypto::md5_hex(login_password);
    if (!api_client) return show_message(row(Text::ClientNotInitialized), true);

    pending_op = PendingOp::SigningIn;
    log::info(kHandlers, "Login task started: user={}, mac={}", login_username, *mac);
    network::LoginRequest request{config.server_url, login_username, digest, *mac, config.plugin_inject_enabled,
                                  config.game_server_ip_enabled};
    runtime->spawn([client = *api_client, request = std::move(request), tx = account_tx](std::stop_token stop) {
        auto result = guarded([&] { return network::run_login(client, request, stop); },
                              [](std::string error) {
                                  return network::LoginResult{std::unexpected(std::move(error)), {}, {}};
                              });
        if (!stop.stop_requested()) tx.send(LoginFinished{std::move(result)});
    });
}

void LauncherApp::finish_login(LoginFinished event) {
    network::LoginResult& result = event.result;
    if (!result.outcome) return show_message(row(Text::NetworkError) + ": " + result.outcome.error(), true);
    if (!result.outcome->success) return show_message(server_error_message(result.outcome->reply), true);

    if (remember_password) {
        if (auto saved = credentials->save(login_username, login_password); !saved) {
            log::warn(kHandlers, "Failed to save credentials: {}", saved.error());
        }
    } else {
        credentials->remove();
    }
    login_password.clear();
    if (remember_password) {
        if (auto reloaded = credentials->load()) login_password = reloaded->password;
    }
    show_message(row(Text::LoginSuccessful), false);

    PendingLaunch launch{result.outcome->token, result.policy_token, result.game_server_ip, config.plugins_path,
                         config.plugin_inject_enabled};
    if (services.game_is_running()) {
        pending_launch = std::move(launch);
        dialog_open = true;
        return;
    }
    this->launch(launch, false);
}

void LauncherApp::launch(const PendingLaunch& p, bool after_closing) {
    game::LaunchParams params{p.token, p.policy_token, p.plugins_path, p.plugins_enabled,
                              p.game_server_ip.value_or("")};
    std::optional<std::filesystem::path> log_dir;
    if (!services.launcher_dir.empty()) log_dir = services.launcher_dir;
    auto launched = game::launch_game_in(params, services.game_dir, log_dir);
    if (!launched) return show_message(row(Text::LaunchFailed) + ": " + launched.error(), true);
    if (after_closing) {
        log::info(kHandlers, "Game launched after closing previous instance");
    } else {
        log::info(kHandlers, "Game launched: user={}", login_username);
    }
}

void LauncherApp::close_and_continue() {
    if (!dialog_open || pending_op == PendingOp::Relaunching) return;
    log::info(kHandlers, "Closing QOR.exe before relaunch");
    pending_op = PendingOp::Relaunching;
    // Closing waits up to three seconds for the game, so it runs on the
    // blocking pool; a failure of the job itself is the only error reported.
    runtime->spawn_blocking([close = services.close_running_game, tx = account_tx](std::stop_token stop) {
        auto error = guarded(
            [&]() -> std::optional<std::string> {
                close(stop);
                return std::nullopt;
            },
            [](std::string failure) -> std::optional<std::string> { return failure; });
        if (!stop.stop_requested()) tx.send(RelaunchFinished{std::move(error)});
    });
}

void LauncherApp::finish_relaunch(RelaunchFinished event) {
    dialog_open = false;
    if (event.error) {
        pending_launch.reset();
        return show_message(row(Text::LaunchFailed) + ": " + *event.error, true);
    }
    if (!pending_launch) return;
    PendingLaunch launch = std::move(*pending_launch);
    pending_launch.reset();
    this->launch(launch, true);
}

void LauncherApp::cancel_dialog() {
    if (!dialog_open || pending_op == PendingOp::Relaunching) return;
    dialog_open = false;
    pending_launch.reset();
    message.reset();
}

void LauncherApp::register_account() {
    if (pending_op != PendingOp::None) return;
    message.reset();
    if (refuse_unconfigured()) return;
    if (reg_username.empty()) return show_message(row(Text::EnterUsername), true);
    if (reg_password.empty()) return show_message(row(Text::EnterPassword), true);
    if (reg_password != reg_confirm) return show_message(row(Text::PasswordsDoNotMatch), true);
    const std::string digest = crypto::md5_hex(reg_password);
    std::optional<std::string> qq;
    if (!reg_qq.empty()) qq = reg_qq;
    if (!api_client) return show_message(row(Text::ClientNotInitialized), true);

    pending_op = PendingOp::Registering;
    log::info(kHandlers, "Register task started: user={}", reg_username);
    runtime->spawn([client = *api_client, user = reg_username, digest, qq, tx = account_tx](std::stop_token stop) {
        auto reply = guarded([&] { return network::register_account(client, user, digest, qq, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(RegisterFinished{std::move(reply)});
    });
}

bool LauncherApp::show_account_reply(const std::expected<network::AccountReply, std::string>& reply, Text success) {
    if (!reply) {
        show_message(row(Text::NetworkError) + ": " + reply.error(), true);
        return false;
    }
    if (!reply->success) {
        show_message(server_error_message(reply->error_key), true);
        return false;
    }
    show_message(row(success), false);
    return true;
}

void LauncherApp::finish_register(RegisterFinished event) {
    if (!show_account_reply(event.reply, Text::RegistrationSuccessful)) return;
    reg_username.clear();
    reg_password.clear();
    reg_confirm.clear();
    reg_qq.clear();
}

void LauncherApp::change_password() {
    if (pending_op != PendingOp::None) return;
    message.reset();
    if (refuse_unconfigured()) return;
    if (cp_username.empty()) return show_message(row(Text::EnterUsername), true);
    if (cp_current.empty()) return show_message(row(Text::EnterCurrentPassword), true);
    if (cp_new.empty()) return show_message(row(Text::EnterNewPassword), true);
    if (cp_new != cp_confirm) return show_message(row(Text::PasswordsDoNotMatch), true);
    const std::string old_digest = crypto::md5_hex(cp_current);
    const std::string new_digest = crypto::md5_hex(cp_new);
    if (!api_client) return show_message(row(Text::ClientNotInitialized), true);

    pending_op = PendingOp::ChangingPassword;
    runtime->spawn([client = *api_client, user = cp_username, old_digest, new_digest,
                    tx = account_tx](std::stop_token stop) {
        auto reply =
            guarded([&] { return network::change_password(client, user, old_digest, new_digest, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(PasswordChanged{std::move(reply)});
    });
    log::info(kHandlers, "Change password task started: user={}", cp_username);
}

void LauncherApp::finish_password_change(PasswordChanged event) {
    if (!show_account_reply(event.reply, Text::PasswordChangedSuccessfully)) return;
    cp_username.clear();
    cp_current.clear();
    cp_new.clear();
    cp_confirm.clear();
}

}  // namespace qor::app

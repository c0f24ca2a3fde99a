// Sign-in, registration, password change and the game-already-running
// dialog: the shared account flow, started from the window's forms.
#include "account/account_changes.hpp"
#include "account/sign_in.hpp"
#include "app/launcher_app.hpp"
#include "log/log.hpp"
#include "runtime/guarded.hpp"

namespace qor::app {

using log::target::kHandlers;
using texts::Text;

namespace {

std::expected<network::AccountReply, network::CallError> reply_failure(std::string error) {
    return std::unexpected(network::CallError::invalid_reply(std::move(error)));
}

}  // namespace

bool LauncherApp::sign_in_enabled() const {
    return updater.installed && !updater.busy && !(updater.forced_update && !updater.pending_patches.empty()) &&
           !login.username.empty() && !login.password.empty() && page.pending_op == PendingOp::None;
}

bool LauncherApp::register_enabled() const {
    return !reg.username.empty() && !reg.password.empty() && !reg.confirm.empty() && page.pending_op == PendingOp::None;
}

bool LauncherApp::change_password_enabled() const {
    return !cp.username.empty() && !cp.current.empty() && !cp.fresh.empty() && !cp.confirm.empty() &&
           page.pending_op == PendingOp::None;
}

void LauncherApp::sign_in() {
    if (page.pending_op != PendingOp::None) return;
    page.message.reset();
    const account::SignInGate gate{server_configured(), updater.installed, updater.busy,
                                   updater.forced_update && !updater.pending_patches.empty(), config.language};
    auto request = account::prepare_login(texts, gate, config, login.username, login.password, services.machine_id,
                                          api_client_.has_value(), kHandlers);
    if (!request) return show_message(request.error());

    page.pending_op = PendingOp::SigningIn;
    runtime_->spawn([client = *api_client_, request = std::move(*request), tx = account_tx_](std::stop_token stop) {
        auto result = runtime::guarded([&] { return network::run_login(client, request, stop); },
                                       [](std::string error) {
                                           return network::LoginResult{
                                               std::unexpected(network::CallError::invalid_reply(std::move(error))),
                                               {},
                                               {}};
                                       });
        if (!stop.stop_requested()) tx.send(LoginFinished{std::move(result)});
    });
}

void LauncherApp::finish_login(LoginFinished event) {
    const account::SignedInAs who{login.username, login.password, login.remember_password};
    auto completion = account::complete_login(texts, event.result, config, *credentials_, who, kHandlers);
    show_message(completion.message);
    if (!completion.launch) return;

    // The form keeps the password only when it is remembered, and then as
    // it was saved.
    login.password.clear();
    if (login.remember_password) {
        if (auto reloaded = credentials_->load()) login.password = reloaded->password;
    }
    if (services.game_is_running()) {
        page.pending_launch = std::move(completion.launch);
        page.dialog_open = true;
        return;
    }
    launch(*completion.launch, false);
}

void LauncherApp::launch(const game::LaunchParams& params, bool after_closing) {
    std::optional<std::filesystem::path> log_dir;
    if (!services.launcher_dir.empty()) log_dir = services.launcher_dir;
    if (auto failed = account::launch_game(texts, params, services.game_dir, log_dir, after_closing, login.username,
                                           kHandlers)) {
        show_message(*failed);
    }
}

void LauncherApp::close_and_continue() {
    if (!page.dialog_open || page.pending_op == PendingOp::Relaunching) return;
    log::info(kHandlers, "Closing QOR.exe before relaunch");
    page.pending_op = PendingOp::Relaunching;
    // Closing waits up to three seconds for the game, so it runs on the
    // blocking pool; a failure of the job itself is the only error reported.
    runtime_->spawn_blocking([close = services.close_running_game, tx = account_tx_](std::stop_token stop) {
        auto error = runtime::guarded(
            [&]() -> std::optional<std::string> {
                close(stop);
                return std::nullopt;
            },
            [](std::string failure) -> std::optional<std::string> { return failure; });
        if (!stop.stop_requested()) tx.send(RelaunchFinished{std::move(error)});
    });
}

void LauncherApp::finish_relaunch(RelaunchFinished event) {
    page.dialog_open = false;
    if (event.error) {
        page.pending_launch.reset();
        return show_message(row(Text::LaunchFailed) + ": " + *event.error, true);
    }
    if (!page.pending_launch) return;
    game::LaunchParams params = std::move(*page.pending_launch);
    page.pending_launch.reset();
    launch(params, true);
}

void LauncherApp::cancel_dialog() {
    if (!page.dialog_open || page.pending_op == PendingOp::Relaunching) return;
    page.dialog_open = false;
    page.pending_launch.reset();
    page.message.reset();
}

void LauncherApp::register_account() {
    if (page.pending_op != PendingOp::None) return;
    page.message.reset();
    auto registration = account::prepare_registration(texts, server_configured(), reg, api_client_.has_value());
    if (!registration) return show_message(registration.error());

    page.pending_op = PendingOp::Registering;
    log::info(kHandlers, "Register task started: user={}", registration->username);
    runtime_->spawn([client = *api_client_, r = std::move(*registration), tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::register_account(client, r.username, r.password_md5, r.qq, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(RegisterFinished{std::move(reply)});
    });
}

void LauncherApp::finish_register(RegisterFinished event) {
    const auto message = account::describe_reply(texts, event.reply, Text::RegistrationSuccessful);
    show_message(message);
    if (!message.is_error) reg = {};
}

void LauncherApp::change_password() {
    if (page.pending_op != PendingOp::None) return;
    page.message.reset();
    auto change = account::prepare_password_change(texts, server_configured(), cp, api_client_.has_value());
    if (!change) return show_message(change.error());

    page.pending_op = PendingOp::ChangingPassword;
    runtime_->spawn([client = *api_client_, c = *change, tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::change_password(client, c.username, c.old_md5, c.new_md5, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(PasswordChanged{std::move(reply)});
    });
    log::info(kHandlers, "Change password task started: user={}", change->username);
}

void LauncherApp::finish_password_change(PasswordChanged event) {
    const auto message = account::describe_reply(texts, event.reply, Text::PasswordChangedSuccessfully);
    show_message(message);
    if (!message.is_error) cp = {};
}

}  // namespace qor::app

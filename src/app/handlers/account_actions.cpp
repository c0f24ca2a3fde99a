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
           !account.login.username.empty() && !account.login.password.empty() && account.page.pending_op == PendingOp::None;
}

bool LauncherApp::register_enabled() const {
    return !account.registration.username.empty() && !account.registration.password.empty() && !account.registration.confirm.empty() && account.page.pending_op == PendingOp::None;
}

bool LauncherApp::change_password_enabled() const {
    return !account.password_change.username.empty() && !account.password_change.current.empty() && !account.password_change.fresh.empty() && !account.password_change.confirm.empty() &&
           account.page.pending_op == PendingOp::None;
}

void LauncherApp::sign_in() {
    if (account.page.pending_op != PendingOp::None) return;
    account.page.message.reset();
    const qor::account::SignInGate gate{server_configured(), updater.installed, updater.busy,
                                   updater.forced_update && !updater.pending_patches.empty(), config.language};
    auto request = qor::account::prepare_login(texts, gate, config, account.login.username, account.login.password, services.machine_id,
                                          api_client_.has_value(), kHandlers);
    if (!request) return show_message(request.error());

    account.page.pending_op = PendingOp::SigningIn;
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

void LauncherApp::complete_login(const network::LoginResult& result) {
    const qor::account::SignedInAs who{account.login.username, account.login.password, account.login.remember_password};
    auto completion = qor::account::complete_login(texts, result, config, *credentials_, who, kHandlers);
    show_message(completion.message);
    if (!completion.launch) return;

    // The form keeps the password only when it is remembered, and then as
    // it was saved.
    account.login.password.clear();
    if (account.login.remember_password) {
        if (auto reloaded = credentials_->load()) account.login.password = reloaded->password;
    }
    if (services.game_is_running()) {
        account.page.pending_launch = std::move(completion.launch);
        account.page.dialog_open = true;
        return;
    }
    launch(*completion.launch, false);
}

void LauncherApp::launch(const game::LaunchParams& params, bool after_closing) {
    std::optional<std::filesystem::path> log_dir;
    if (!services.launcher_dir.empty()) log_dir = services.launcher_dir;
    if (auto failed = qor::account::launch_game(texts, params, services.game_dir, log_dir, after_closing, account.login.username,
                                           kHandlers)) {
        show_message(*failed);
    }
}

void LauncherApp::close_and_continue() {
    if (!account.page.dialog_open || account.page.pending_op == PendingOp::Relaunching) return;
    log::info(kHandlers, "Closing QOR.exe before relaunch");
    account.page.pending_op = PendingOp::Relaunching;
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

void LauncherApp::cancel_dialog() {
    if (!account.page.dialog_open || account.page.pending_op == PendingOp::Relaunching) return;
    account.page.dialog_open = false;
    account.page.pending_launch.reset();
    account.page.message.reset();
}

void LauncherApp::register_account() {
    if (account.page.pending_op != PendingOp::None) return;
    account.page.message.reset();
    auto registration = qor::account::prepare_registration(texts, server_configured(), account.registration, api_client_.has_value());
    if (!registration) return show_message(registration.error());

    account.page.pending_op = PendingOp::Registering;
    log::info(kHandlers, "Register task started: user={}", registration->username);
    runtime_->spawn([client = *api_client_, r = std::move(*registration), tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::register_account(client, r.username, r.password_md5, r.qq, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(RegisterFinished{std::move(reply)});
    });
}

void LauncherApp::change_password() {
    if (account.page.pending_op != PendingOp::None) return;
    account.page.message.reset();
    auto change = qor::account::prepare_password_change(texts, server_configured(), account.password_change, api_client_.has_value());
    if (!change) return show_message(change.error());

    account.page.pending_op = PendingOp::ChangingPassword;
    runtime_->spawn([client = *api_client_, c = *change, tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::change_password(client, c.username, c.old_md5, c.new_md5, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(PasswordChanged{std::move(reply)});
    });
    log::info(kHandlers, "Change password task started: user={}", change->username);
}

}  // namespace qor::app

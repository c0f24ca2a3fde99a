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

// Turns a failure message caught by runtime::guarded into the error side of an account reply, as
// an invalid-reply CallError. The registration and password tasks then report a failed job through
// the same event as a server refusal.
std::expected<network::AccountReply, network::CallError> reply_failure(std::string error) {
    return std::unexpected(network::CallError::invalid_reply(std::move(error)));
}

}  // namespace

// The button needs an installed game, an idle updater, no forced update with patches still
// waiting, both fields filled and no account task in flight. sign_in passes the same updater
// conditions to prepare_login in its SignInGate.
bool LauncherApp::sign_in_enabled() const {
    return updater_.installed && !updater_.busy && !(updater_.forced_update && !updater_.pending_patches.empty()) &&
           !account_.login.username.empty() && !account_.login.password.empty() && account_.page.pending_op == PendingOp::None;
}

// Only checks that the fields are non-empty; anything more is up to prepare_registration, whose
// error becomes the page message.
bool LauncherApp::register_enabled() const {
    return !account_.registration.username.empty() && !account_.registration.password.empty() && !account_.registration.confirm.empty() && account_.page.pending_op == PendingOp::None;
}

// Like register_enabled, this checks emptiness only; prepare_password_change decides the rest.
bool LauncherApp::change_password_enabled() const {
    return !account_.password_change.username.empty() && !account_.password_change.current.empty() && !account_.password_change.fresh.empty() && !account_.password_change.confirm.empty() &&
           account_.page.pending_op == PendingOp::None;
}

void LauncherApp::sign_in() {
    // A second call while any account task is in flight does nothing, which keeps at most one such
    // task running.
    if (account_.page.pending_op != PendingOp::None) return;
    // Clears the previous result so it does not stay on screen beside a new attempt.
    account_.page.message.reset();
    const qor::account::SignInGate gate{server_configured(), updater_.installed, updater_.busy,
                                   updater_.forced_update && !updater_.pending_patches.empty(), config_.language};
    auto request = qor::account::prepare_login(texts_, gate, config_, account_.login.username, account_.login.password, services_.machine_id,
                                          api_client_.has_value(), kHandlers);
    // A preparation error is shown and pending_op stays None, so the form stays usable.
    if (!request) return show_message(request.error());

    // Set before the task is spawned, so the enable checks and the guards above refuse other
    // account actions until this result is handled.
    account_.page.pending_op = PendingOp::SigningIn;
    // The init-capture copies the client, so the task keeps its own even if save_settings later
    // replaces api_client_. The prepared request is moved in.
    runtime_->spawn([client = *api_client_, request = std::move(*request), tx = account_tx_](std::stop_token stop) {
        // If the login job fails, the failure becomes a LoginResult whose reply is an
        // invalid-reply error and whose other two members are empty, so the window still receives
        // a LoginFinished.
        auto result = runtime::guarded([&] { return network::run_login(client, request, stop); },
                                       [](std::string error) {
                                           return network::LoginResult{
                                               std::unexpected(network::CallError::invalid_reply(std::move(error))),
                                               {},
                                               {}};
                                       });
        // A task stopped at shutdown sends nothing.
        if (!stop.stop_requested()) tx.send(LoginFinished{std::move(result)});
    });
}

void LauncherApp::complete_login(const network::LoginResult& result) {
    // Uses the form as it stands, including the remember flag, to decide whether complete_login
    // saves or forgets the credentials.
    const qor::account::SignedInAs who{account_.login.username, account_.login.password, account_.login.remember_password};
    auto completion = qor::account::complete_login(texts_, result, config_, *credentials_, who, kHandlers);
    show_message(completion.message);
    // No launch parameters: only the message is shown and the form keeps what was typed.
    if (!completion.launch) return;

    // The form keeps the password only when it is remembered, and then as
    // it was saved.
    account_.login.password.clear();
    if (account_.login.remember_password) {
        // If the saved credentials cannot be reloaded, the password field stays empty.
        if (auto reloaded = credentials_->load()) account_.login.password = reloaded->password;
    }
    // The launch is parked in the page state and the dialog opened; close_and_continue or
    // cancel_dialog decides what happens next.
    if (services_.game_is_running()) {
        account_.page.pending_launch = std::move(completion.launch);
        account_.page.dialog_open = true;
        return;
    }
    launch(*completion.launch, false);
}

void LauncherApp::launch(const game::LaunchParams& params, bool after_closing) {
    std::optional<std::filesystem::path> log_dir;
    // A log directory is passed only when the launcher directory is known.
    if (!services_.launcher_dir.empty()) log_dir = services_.launcher_dir;
    if (auto failed = qor::account::launch_game(texts_, params, services_.game_dir, log_dir, after_closing, account_.login.username,
                                           kHandlers)) {
        show_message(*failed);
    }
}

void LauncherApp::close_and_continue() {
    // Ignored unless the dialog is open, and ignored while a close is already running, so repeated
    // clicks never start two close jobs.
    if (!account_.page.dialog_open || account_.page.pending_op == PendingOp::Relaunching) return;
    log::info(kHandlers, "Closing QOR.exe before relaunch");
    account_.page.pending_op = PendingOp::Relaunching;
    // Closing waits up to three seconds for the game, so it runs on the
    // blocking pool; a failure of the job itself is the only error reported.
    runtime_->spawn_blocking([close = services_.close_running_game, tx = account_tx_](std::stop_token stop) {
        // close returns nothing, so success maps to nullopt and only a failure of the job itself
        // yields an error string.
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
    // Cancelling is refused while the close runs, because that job's result will still arrive.
    // Otherwise the parked launch and the message are dropped.
    if (!account_.page.dialog_open || account_.page.pending_op == PendingOp::Relaunching) return;
    account_.page.dialog_open = false;
    account_.page.pending_launch.reset();
    account_.page.message.reset();
}

void LauncherApp::register_account() {
    if (account_.page.pending_op != PendingOp::None) return;
    account_.page.message.reset();
    auto registration = qor::account::prepare_registration(texts_, server_configured(), account_.registration, api_client_.has_value());
    if (!registration) return show_message(registration.error());

    account_.page.pending_op = PendingOp::Registering;
    log::info(kHandlers, "Register task started: user={}", registration->username);
    // The prepared registration, which carries the hashed password, is moved into the task.
    runtime_->spawn([client = *api_client_, r = std::move(*registration), tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::register_account(client, r.username, r.password_md5, r.qq, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(RegisterFinished{std::move(reply)});
    });
}

void LauncherApp::change_password() {
    if (account_.page.pending_op != PendingOp::None) return;
    account_.page.message.reset();
    auto change = qor::account::prepare_password_change(texts_, server_configured(), account_.password_change, api_client_.has_value());
    if (!change) return show_message(change.error());

    account_.page.pending_op = PendingOp::ChangingPassword;
    // change is copied rather than moved, so the log line after spawn can still read
    // change->username.
    runtime_->spawn([client = *api_client_, c = *change, tx = account_tx_](std::stop_token stop) {
        auto reply = runtime::guarded(
            [&] { return network::change_password(client, c.username, c.old_md5, c.new_md5, stop); }, reply_failure);
        if (!stop.stop_requested()) tx.send(PasswordChanged{std::move(reply)});
    });
    log::info(kHandlers, "Change password task started: user={}", change->username);
}

}  // namespace qor::app

// The registration and password-change forms.
#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "app/screens/screen_parts.hpp"

namespace qor::app {
namespace {

using namespace palette;
using texts::Text;

// Shared bottom of both account forms. Back returns to the login screen. A Submit click, or Enter
// while the form is enabled and no close dialog is open, calls the given member function on the
// app. The spinner shows only while the page's pending operation equals busy_with, so each form
// shows only its own request. Any page message follows in a message box sized to the room left.
void form_footer(LauncherApp& app, const UiContext& ui, Text submit, bool enabled, void (LauncherApp::*action)(),
                 PendingOp busy_with) {
    const auto click = screens::back_and_submit(ui, app.texts()[Text::Back], app.texts()[submit], enabled);
    if (click == screens::RowClick::Back) {
        app.switch_screen(Screen::Login);
    } else if (click == screens::RowClick::Submit || (enabled && !app.account().page.dialog_open && widgets::enter_pressed())) {
        (app.*action)();
    }
    // Checked after the click handling, so a request started this frame already shows its spinner.
    if (app.account().page.pending_op == busy_with) {
        widgets::vspace(8);
        widgets::spinner(8, kGold);
    }
    if (app.account().page.message) {
        widgets::vspace(8);
        widgets::message_box(ui, *app.account().page.message, app.account().page.message_is_error);
    }
}

}  // namespace

// Each field is bound directly to registration_fields, so typing edits the app's state in place.
// The password and confirm boxes are masked.
void draw_register_screen(LauncherApp& app, const UiContext& ui) {
    const auto& t = app.texts();
    widgets::text_centered(ui, 19.0f, kBrightGold, t[Text::CreateAccountTitle], true);
    screens::header_rule();
    widgets::labelled_field(ui, t[Text::UsernameLabel], t[Text::RegisterUsernameHint], app.registration_fields().username);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::PasswordLabel], t[Text::RegisterPasswordHint], app.registration_fields().password, true);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::ConfirmPasswordLabel], t[Text::RegisterConfirmHint], app.registration_fields().confirm, true);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::QqLabel], t[Text::QqHint], app.registration_fields().qq);
    widgets::vspace(14);
    widgets::double_separator();
    widgets::vspace(10);
    // register_enabled decides both whether the button is clickable and whether Enter submits.
    form_footer(app, ui, Text::RegisterButton, app.register_enabled(), &LauncherApp::register_account,
                PendingOp::Registering);
}

// Same layout as the registration form, bound to password_change_fields. The three password boxes
// are masked.
void draw_change_password_screen(LauncherApp& app, const UiContext& ui) {
    const auto& t = app.texts();
    widgets::text_centered(ui, 18.5f, kBrightGold, t[Text::ChangePasswordTitle], true);
    screens::header_rule();
    widgets::labelled_field(ui, t[Text::UsernameLabel], t[Text::LoginUsernameHint], app.password_change_fields().username);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::CurrentPasswordLabel], t[Text::CurrentPasswordHint], app.password_change_fields().current, true);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::NewPasswordLabel], t[Text::NewPasswordHint], app.password_change_fields().fresh, true);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::ConfirmNewPasswordLabel], t[Text::ConfirmNewPasswordHint], app.password_change_fields().confirm, true);
    widgets::vspace(14);
    widgets::double_separator();
    widgets::vspace(10);
    // change_password_enabled gates both the button and Enter, and the spinner follows
    // PendingOp::ChangingPassword.
    form_footer(app, ui, Text::ChangePasswordButton, app.change_password_enabled(), &LauncherApp::change_password,
                PendingOp::ChangingPassword);
}

}  // namespace qor::app

#pragma once

// The pages' state: what the player typed and what the pages show besides.
// Kept in the application state so typed text survives switching pages.

#include <optional>
#include <string>

#include "account/account_changes.hpp"
#include "game/launch.hpp"

namespace qor::app {

enum class Screen { Login, Register, ChangePassword, Settings };

// Which account task is in flight; at most one is.
enum class PendingOp { None, SigningIn, Registering, ChangingPassword, Relaunching };

struct LoginForm {
    std::string username;
    std::string password;
    bool remember_password = false;
};

using RegisterForm = account::RegistrationForm;
using PasswordForm = account::PasswordChangeForm;

struct SettingsForm {
    std::string server_url;
    std::string aes_key;
    std::string update_url;
    std::string manifest_url;
    std::string download_limit;  // KiB/s as typed; empty counts as 0
    std::string proxy;           // as config/proxy_setting.hpp reads it
    std::string proxy_password;
};

struct PageState {
    Screen screen = Screen::Login;
    std::optional<std::string> message;  // the message box under the forms
    bool message_is_error = false;
    PendingOp pending_op = PendingOp::None;
    bool dialog_open = false;  // the game-already-running dialog
    std::optional<game::LaunchParams> pending_launch;  // what to start once the running game is closed
};

// The once-only work of the first frame.
struct StartupWork {
    bool update_check_started = false;
    bool pictures_started = false;
    bool videos_started = false;
};

}  // namespace qor::app

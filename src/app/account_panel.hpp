#pragma once

// The account side of the window: the sign-in, registration and password
// forms and the page around them, and how the account tasks' results change
// them. Applying a result is a pure step; what it asks for beyond the panel
// (finishing a sign-in, starting the game) is the follow-up the frame logic
// carries out.

#include <optional>

#include "app/events.hpp"
#include "app/forms.hpp"
#include "game/launch.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"

namespace qor::app {

struct AccountPanel {
    LoginForm login;
    RegisterForm registration;
    PasswordForm password_change;
    PageState page;
};

struct AccountFollowUp {
    enum class Kind {
        None,
        CompleteLogin,  // save or forget the login, then start the game (or ask to close the running one)
        Launch,         // start the game held in `launch`
    };
    Kind kind = Kind::None;
    std::optional<network::LoginResult> login;  // CompleteLogin
    std::optional<game::LaunchParams> launch;   // Launch
    bool after_closing = false;                 // Launch: the running game was closed first
};

AccountFollowUp apply_account_event(AccountPanel& panel, AccountEvent event, const texts::TextTable& texts,
                                    const texts::StatusTexts& words);

}  // namespace qor::app

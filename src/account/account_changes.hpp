#pragma once

// Registration and password change for every front end: the same checks in
// the same order, the same texts for the server's replies.

#include <expected>
#include <optional>
#include <string>

#include "account/message.hpp"
#include "network/account.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"

namespace qor::account {

struct RegistrationForm {
    std::string username;
    std::string password;
    std::string confirm;
    std::string qq;  // may be empty
};

struct Registration {
    std::string username;
    std::string password_md5;
    std::optional<std::string> qq;
};

std::expected<Registration, Message> prepare_registration(const texts::TextTable& texts, bool server_configured,
                                                          const RegistrationForm& form, bool have_client);

struct PasswordChangeForm {
    std::string username;
    std::string current;
    std::string fresh;
    std::string confirm;
};

struct PasswordChange {
    std::string username;
    std::string old_md5;
    std::string new_md5;
};

std::expected<PasswordChange, Message> prepare_password_change(const texts::TextTable& texts, bool server_configured,
                                                               const PasswordChangeForm& form, bool have_client);

// The message for a registration or password-change reply: `success` as a
// plain message, a server error key or the failure that kept the reply away
// as an error (in `words`, the failure of a request being logged too).
Message describe_reply(const texts::TextTable& texts, const texts::StatusTexts& words,
                       const std::expected<network::AccountReply, network::CallError>& reply, texts::Text success);

}  // namespace qor::account

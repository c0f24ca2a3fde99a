/*
 * Maps the error keys a game server answers with to interface texts by a linear search of a fixed
 * table of seven keys. A key missing from the table falls back to OperationFailed. It is logged in
 * full only when it passes a shape check; otherwise only its length is logged.
 */
#include "account/server_errors.hpp"

#include <algorithm>
#include <utility>

#include "log/log.hpp"

namespace qor::account {
namespace {

// The longest key that is written into the log verbatim.
constexpr std::size_t kMaxLoggedKeyLength = 64;

// The key must be non-empty, at most 64 characters, and made only of a to z and underscore.
// "user_exists" passes; "User_Exists" fails on its capitals.
bool looks_like_a_key(std::string_view key) {
    return !key.empty() && key.size() <= kMaxLoggedKeyLength &&
           std::ranges::all_of(key, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

texts::Text server_error_text(std::string_view key) {
    using texts::Text;
    static constexpr std::pair<std::string_view, Text> kKnown[] = {
        {"invalid_username", Text::InvalidUsername},     {"invalid_password", Text::InvalidPasswordFormat},
        {"invalid_qq", Text::InvalidQq},                 {"user_exists", Text::UserExists},
        {"wrong_credentials", Text::WrongCredentials},   {"account_banned", Text::AccountBanned},
        {"registration_closed", Text::RegistrationClosed},
    };
    // The comparison is exact and case-sensitive, so any variation counts as unknown.
    for (const auto& [known, text] : kKnown) {
        if (known == key) return text;
    }
    if (looks_like_a_key(key)) {
        log::warn(log::target::kHandlers, "Unknown server error key: {}", key);
    } else {
        log::warn(log::target::kHandlers, "Unknown server error key: (a reply of {} bytes, not shown)", key.size());
    }
    return Text::OperationFailed;
}

}  // namespace qor::account

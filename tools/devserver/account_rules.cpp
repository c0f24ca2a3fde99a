/*
 * Checks the shape of account fields before the store sees them, and turns each refusal reason
 * into the key the reply carries; the checks look only at length and ASCII character classes.
 */
#include "account_rules.hpp"

#include <algorithm>

namespace qor::devserver {

std::string_view error_key(AccountError error) {
    switch (error) {
        case AccountError::InvalidUsername: return "invalid_username";
        case AccountError::InvalidPassword: return "invalid_password";
        case AccountError::InvalidQq: return "invalid_qq";
        case AccountError::UserExists: return "user_exists";
        case AccountError::WrongCredentials: return "wrong_credentials";
        case AccountError::AccountBanned: return "account_banned";
        case AccountError::RegistrationClosed: return "registration_closed";
        case AccountError::RateLimited: return "rate_limit_exceeded";
        case AccountError::StorageFailure: return "internal_error";
    }
    // Reached only by a value outside the listed enumerators, which is then answered like a
    // storage failure.
    return "internal_error";
}

// Locale-free on purpose: std::isalnum would let a locale widen the set.
namespace {
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool valid_username(std::string_view name) {
    return name.size() >= 4 && name.size() <= 32 &&
           std::ranges::all_of(name, [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

bool valid_password_md5(std::string_view md5) {
    // Upper-case letters fail the range check, so a value beginning "0A" is refused even though it
    // is valid hexadecimal.
    return md5.size() == 32 &&
           std::ranges::all_of(md5, [](char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool valid_qq(std::string_view qq) {
    // An empty string passes before the length test. "1234" fails on length, and "12345a" fails on
    // the digit test.
    return qq.empty() || (qq.size() >= 5 && qq.size() <= 12 && std::ranges::all_of(qq, ascii_digit));
}

}  // namespace qor::devserver

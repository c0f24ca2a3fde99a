#pragma once

#include <string_view>

namespace qor::devserver {

// Why an account command was refused. Every value but StorageFailure is
// answered with its error key; a storage failure is the server's own fault.
enum class AccountError {
    InvalidUsername,
    InvalidPassword,
    InvalidQq,
    UserExists,
    WrongCredentials,
    AccountBanned,
    RegistrationClosed,
    RateLimited,  // too many failed attempts from the address or on the account
    StorageFailure,
};

// The key the launcher maps to its own text ("wrong_credentials", ...).
std::string_view error_key(AccountError error);

// 4-32 characters of A-Z a-z 0-9 _.
bool valid_username(std::string_view name);
// A password as the launcher sends it: 32 lower-case hexadecimal characters.
bool valid_password_md5(std::string_view md5);
// Empty (none given) or 5-12 decimal digits.
bool valid_qq(std::string_view qq);

}  // namespace qor::devserver

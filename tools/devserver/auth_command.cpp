/*
 * Parses one bar-separated account command, validates its fields, and runs it against the user
 * store, answering with reply text. Commands that check a password go through limited_check, so
 * failed guesses count against the client address and the lower-cased account name; registration
 * is not counted. refuse() turns each AccountError into its key, except StorageFailure, which
 * becomes the function's error so the caller can treat it as a server fault.
 */
#include "auth_command.hpp"

#include <array>
#include <vector>

#include "crypto/hex.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::auth";
// Machine identities are at most 8 hex pairs; anything far longer is not one.
constexpr std::size_t kMaxMachineIdLength = 64;

// Every bar ends one field, so "regedit|u|p|" yields four fields, the last one empty, and text
// with no bar yields one field; a bar inside a value shifts the count and the command is rejected.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto bar = text.find('|', start);
        fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return fields;
        start = bar + 1;
    }
}

std::string new_session_token() { return crypto::random_hex(32); }

using Reply = std::expected<std::string, AccountError>;

// Names are compared without letter case, as the store does.
std::vector<std::string> attempt_keys(const AuthContext& context, std::string_view user) {
    // Only ASCII A-Z are folded, byte by byte; every caller has already passed the name through
    // valid_username.
    std::string account(user);
    for (char& c : account) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return {"address:" + context.client_address, "account:" + account};
}

// Runs a password check under the attempt limits; only a wrong password
// stays counted.
std::expected<void, AccountError> limited_check(const AuthContext& context, std::string_view user,
                                                const std::function<std::expected<void, AccountError>()>& check) {
    // The attempt is counted before check() runs, so a refusal here never reaches the store.
    auto attempt = context.attempts.begin(attempt_keys(context, user));
    if (!attempt) return std::unexpected(AccountError::RateLimited);
    auto checked = check();
    // An AccountBanned or StorageFailure result is forgiven just like a success, so neither uses
    // up the address's attempts.
    if (checked || checked.error() != AccountError::WrongCredentials) attempt->forgive();
    return checked;
}

// Error keys become the reply; only a storage failure stays an error.
Reply refuse(std::string_view command, std::string_view user, AccountError error) {
    if (error == AccountError::StorageFailure) return std::unexpected(error);
    // Names are logged only once they are known to be plain text.
    log::info(kLog, "{} refused: user={} ({})", command, valid_username(user) ? user : "<invalid>", error_key(error));
    return std::string(error_key(error));
}

Reply login(std::string_view user, std::string_view md5, std::string_view mac, const AuthContext& context) {
    // Format checks come first, so malformed input is refused without counting an attempt.
    if (!valid_username(user)) return refuse("login", user, AccountError::InvalidUsername);
    if (!valid_password_md5(md5)) return refuse("login", user, AccountError::InvalidPassword);
    auto checked = limited_check(context, user, [&] { return context.users.check_credentials(user, md5); });
    if (!checked) return refuse("login", user, checked.error());
    // A longer machine identity is cut to its first 64 characters rather than refused.
    if (mac.size() > kMaxMachineIdLength) mac = mac.substr(0, kMaxMachineIdLength);

    // reply.substr(2) hands the store the token without its "0|" prefix.
    std::string reply = "0|" + new_session_token();
    // A storage failure here ends the command with an error rather than an error key, even though
    // the password was accepted.
    if (auto recorded = context.users.record_login(user, mac, reply.substr(2)); !recorded) {
        return std::unexpected(recorded.error());
    }
    if (context.login_policy) {
        // The policy is appended only when the callback is set and yields a value; otherwise the
        // reply stays "0|<token>".
        if (auto policy = context.login_policy()) reply += "|" + *policy;
    }
    log::info(kLog, "login: user={}", user);
    return reply;
}

Reply register_account(std::string_view user, std::string_view md5, std::string_view qq, const AuthContext& context) {
    // This check runs first, so every field is ignored while registration is closed.
    if (!context.registration_open) return refuse("regedit", user, AccountError::RegistrationClosed);
    if (!valid_username(user)) return refuse("regedit", user, AccountError::InvalidUsername);
    if (!valid_password_md5(md5)) return refuse("regedit", user, AccountError::InvalidPassword);
    if (!valid_qq(qq)) return refuse("regedit", user, AccountError::InvalidQq);
    // Store errors such as UserExists become their key, while StorageFailure passes through
    // refuse() as the function's error.
    if (auto ok = context.users.register_user(user, md5, qq); !ok) return refuse("regedit", user, ok.error());
    log::info(kLog, "registered: user={}", user);
    return std::string("success");
}

Reply change_password(std::string_view user, std::string_view old_md5, std::string_view new_md5,
                      const AuthContext& context) {
    if (!valid_username(user)) return refuse("repasswd", user, AccountError::InvalidUsername);
    if (!valid_password_md5(old_md5) || !valid_password_md5(new_md5)) {
        return refuse("repasswd", user, AccountError::InvalidPassword);
    }
    auto changed =
        limited_check(context, user, [&] { return context.users.change_password(user, old_md5, new_md5); });
    if (!changed) return refuse("repasswd", user, changed.error());
    log::info(kLog, "password changed: user={}", user);
    return std::string("success");
}

}  // namespace

std::expected<std::string, AccountError> run_auth_command(std::string_view command, const AuthContext& context) {
    const auto fields = split_fields(command);
    // Every command has exactly three arguments; the launcher sends an empty QQ field as "regedit|u|p|".
    if (fields.size() == 4) {
        if (fields[0] == "login") return login(fields[1], fields[2], fields[3], context);
        if (fields[0] == "regedit") return register_account(fields[1], fields[2], fields[3], context);
        if (fields[0] == "repasswd") return change_password(fields[1], fields[2], fields[3], context);
    }
    log::info(kLog, "unknown command refused");
    return std::string("invalid_command");
}

}  // namespace qor::devserver

#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "account_rules.hpp"

namespace qor::devserver {

inline constexpr int kDefaultPbkdf2Iterations = 60000;

// Accounts and login records in one SQLite file; the schema is created on
// first open. Passwords arrive as the launcher's MD5 text and are stored only
// as salted PBKDF2-HMAC-SHA256 of that text; login tokens only as their
// SHA-256. The file and SQLite's side files are readable by the owner alone.
// Safe to share between threads; several stores (or processes) may open the
// same file.
class UserStore {
public:
    // `pbkdf2_iterations` applies to hashes written from now on; each user keeps
    // the count it was hashed with, so changing it never locks anyone out.
    static std::expected<UserStore, std::string> open(const std::filesystem::path& file,
                                                      int pbkdf2_iterations = kDefaultPbkdf2Iterations);

    UserStore(UserStore&&) noexcept;
    UserStore& operator=(UserStore&&) noexcept;
    ~UserStore();

    // Account commands; input formats are checked by the caller.
    std::expected<void, AccountError> register_user(std::string_view name, std::string_view password_md5,
                                                    std::string_view qq);
    // WrongCredentials for an unknown user or a wrong password; AccountBanned
    // only once the password is proven, so a ban reveals nothing to strangers.
    std::expected<void, AccountError> check_credentials(std::string_view name, std::string_view password_md5);
    std::expected<void, AccountError> change_password(std::string_view name, std::string_view old_md5,
                                                      std::string_view new_md5);
    // Keeps the SHA-256 of `token`, never the token.
    std::expected<void, AccountError> record_login(std::string_view name, std::string_view mac, std::string_view token);

    // Operator tools. `password` is the plain text a player would type; it is
    // turned into the MD5 text the launcher would send. Creates the user or
    // resets its password (a ban stays as it was).
    std::expected<void, std::string> add_user(std::string_view name, std::string_view password);
    std::expected<void, std::string> set_banned(std::string_view name, bool banned);

private:
    struct State;
    explicit UserStore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qor::devserver

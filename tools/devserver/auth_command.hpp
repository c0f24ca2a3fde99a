#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "attempt_limiter.hpp"
#include "user_store.hpp"

namespace qor::devserver {

struct AuthContext {
    UserStore& users;
    // Password checks (login, password change) that fail count against the
    // client's address and the account; over the limit they are answered
    // "rate_limit_exceeded" without checking anything.
    AttemptLimiter& attempts;
    std::string client_address;
    bool registration_open = true;
    // When it yields a token, a successful login answers "0|<token>|<policy>".
    std::function<std::optional<std::string>()> login_policy;
};

// Runs one decrypted command ("login|...", "regedit|...", "repasswd|...") and
// returns the reply text: "0|<token>", "success" or an error key. Fails only
// when the store itself fails; that is the server's fault, not the player's.
std::expected<std::string, AccountError> run_auth_command(std::string_view command, const AuthContext& context);

}  // namespace qor::devserver

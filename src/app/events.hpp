#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "network/account.hpp"

namespace qor::app {

// Results of the account tasks, one per task, on the account channel.

struct LoginFinished {
    network::LoginResult result;
};
struct RegisterFinished {
    std::expected<network::AccountReply, network::CallError> reply;
};
struct PasswordChanged {
    std::expected<network::AccountReply, network::CallError> reply;
};
struct RelaunchFinished {
    std::optional<std::string> error;  // only when the blocking close job itself failed
};

using AccountEvent = std::variant<LoginFinished, RegisterFinished, PasswordChanged, RelaunchFinished>;

}  // namespace qor::app

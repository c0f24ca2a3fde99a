#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game_server.hpp"

namespace qor::devserver {

struct AccountChange {
    enum class Kind { AddOrReset, Ban, Unban } kind;
    std::string name;
    std::string password;  // AddOrReset only
};

struct CommandLine {
    ServerOptions server;
    std::vector<AccountChange> account_changes;  // applied in the order given, before serving
    bool help = false;
};

// Reads the options after the program name. Unset values keep their
// defaults: loopback, a free port, the build's channel key, ./qor-devserver.db.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace qor::devserver

#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "command_line.hpp"
#include "config/app_config.hpp"
#include "network/api_client.hpp"
#include "storage/credentials.hpp"
#include "texts/text_table.hpp"

namespace qor::cli {

// What every command works with: the same configuration, request channel and
// saved login the launcher would have in this game folder.
struct CliContext {
    config::AppConfig config;
    texts::TextTable texts;
    std::optional<network::ApiClient> api_client;  // none when unconfigured or the key is unusable
    storage::CredentialStorage credentials;
    std::filesystem::path game_dir;
    // Proxy and download budget of every request of this run.
    network::ConnectionSettings connection;
};

// Reads Config.toml from the working directory (creating it as the launcher
// does) and locates the saved login. Fails only when the credentials folder
// cannot be created.
std::expected<CliContext, std::string> load_context(const CliOptions& options);

// Each prints its outcome and returns the exit status.
int register_command(const CliContext& context, const CliOptions& options);
int login_command(const CliContext& context, const CliOptions& options);
int change_password_command(const CliContext& context, const CliOptions& options);

}  // namespace qor::cli

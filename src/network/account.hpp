#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "network/api_client.hpp"

namespace qor::network {

// Plaintexts of the encrypted account commands. Fields are joined with "|"
// as typed; passwords are always their md5_hex.
namespace auth_command {
std::string login(std::string_view username, std::string_view password_md5, std::string_view machine_id);
std::string register_account(std::string_view username, std::string_view password_md5,
                             const std::optional<std::string>& qq);
std::string change_password(std::string_view username, std::string_view old_md5, std::string_view new_md5);
}  // namespace auth_command

struct LoginOutcome {
    bool success = false;
    std::string token;                  // on success
    std::optional<std::string> policy;  // a policy token carried in the reply
    std::string reply;                  // on failure: the server's error key

    bool operator==(const LoginOutcome&) const = default;
};

LoginOutcome parse_login_reply(std::string_view reply);

// Register and change-password replies: "success" or an error key.
struct AccountReply {
    bool success = false;
    std::string error_key;

    bool operator==(const AccountReply&) const = default;
};

AccountReply parse_account_reply(std::string_view reply);

std::expected<LoginOutcome, CallError> login(const ApiClient& client, std::string_view username,
                                               std::string_view password_md5, std::string_view machine_id,
                                               std::stop_token stop = {});
std::expected<AccountReply, CallError> register_account(const ApiClient& client, std::string_view username,
                                                          std::string_view password_md5,
                                                          const std::optional<std::string>& qq,
                                                          std::stop_token stop = {});
std::expected<AccountReply, CallError> change_password(const ApiClient& client, std::string_view username,
                                                         std::string_view old_md5, std::string_view new_md5,
                                                         std::stop_token stop = {});

// GET /api/v1/policy: a token, nothing (404 or a blank body), or an error.
std::expected<std::optional<std::string>, CallError> fetch_policy_token(const ApiClient& client,
                                                                          std::stop_token stop = {});
// GET /api/v1/game-server-ip: an IPv4 or IPv6 address text, nothing, or an error.
std::expected<std::optional<std::string>, CallError> fetch_game_server_ip(const ApiClient& client,
                                                                            std::stop_token stop = {});
// The game server address derived from the server URL's host; never fails.
// A name lookup is bounded by kHostLookupLimit and ends at a stop request.
inline constexpr std::chrono::seconds kHostLookupLimit{10};
std::optional<std::string> resolve_server_host_ip(std::string_view server_url, std::stop_token stop = {});

// What the sign-in task reports back.
struct LoginResult {
    std::expected<LoginOutcome, CallError> outcome;
    std::optional<std::string> policy_token;
    std::optional<std::string> game_server_ip;
};

struct LoginRequest {
    std::string server_url;
    std::string username;
    std::string password_md5;
    std::string machine_id;
    bool plugin_inject_enabled = false;
    bool game_server_ip_enabled = false;
};

// The sign-in task body: the login command together with the policy request
// and, when both switches are on, the two game-server-address lookups.
LoginResult run_login(const ApiClient& client, const LoginRequest& request, std::stop_token stop = {});

}  // namespace qor::network

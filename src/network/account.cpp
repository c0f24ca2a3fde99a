/*
 * Builds the pipe-joined plaintexts of the account commands, sends them over the client's
 * encrypted channel and parses the replies, and fetches the policy token and game server address
 * from plain-text GET endpoints. run_login is the sign-in path: it joins the login command with
 * the policy fetch, and with the two address lookups when both request switches are on, then
 * merges everything into one LoginResult. A policy carried in a successful login reply wins over
 * the fetched one, and the fetched server address falls back to the server URL host's IPv4
 * address.
 */
#include "network/account.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "network/ip_address.hpp"
#include "network/resolve.hpp"
#include "runtime/task_runtime.hpp"
#include "strings/url.hpp"
#include "strings/utf8.hpp"

namespace qor::network {
namespace {

// GET a plain-text endpoint: its body trimmed of white space, or nothing
// when the server answers 404 ("not provided").
std::expected<std::optional<std::string>, CallError> fetch_plain(const ApiClient& client, std::string_view path,
                                                                 std::stop_token stop) {
    HttpRequest request;
    request.url = client.server_url() + std::string(path);
    // Anyone on the path of an http:// server can answer these; a policy
    // token or an address is small, so anything big is refused, not buffered.
    request.max_body_bytes = ApiClient::kMaxReplyBytes;
    auto response = client.http().send(request, stop);
    if (!response) return std::unexpected(CallError::from(std::move(response.error())));
    // A 404 is checked before success(), so it becomes an empty optional rather than a status
    // error.
    if (response->status == 404) return std::optional<std::string>{};
    if (!response->success()) return std::unexpected(CallError::from_status(response->status));
    // After trimming, a body of only white space is an empty string: fetch_policy_token turns that
    // into none, and fetch_game_server_ip rejects it as not an address literal.
    return std::optional<std::string>(std::string(strings::trim_unicode_space(response->body)));
}

// Sends one account command and parses the reply; a channel error passes through.
template <typename Parse>
auto send(const ApiClient& client, const std::string& command, std::stop_token stop, Parse parse)
    -> std::expected<decltype(parse(std::string_view())), CallError> {
    // The result type follows Parse, so login yields LoginOutcome and the other commands yield
    // AccountReply; parsing cannot fail, and any reply text gives a value.
    auto reply = client.send_encrypted(command, stop);
    if (!reply) return std::unexpected(reply.error());
    return parse(*reply);
}

}  // namespace

namespace auth_command {

std::string login(std::string_view username, std::string_view password_md5, std::string_view machine_id) {
    // For example, login("ann", "<md5>", "m1") gives "login|ann|<md5>|m1".
    return fmt::format("login|{}|{}|{}", username, password_md5, machine_id);
}

std::string register_account(std::string_view username, std::string_view password_md5,
                             const std::optional<std::string>& qq) {
    // A missing qq still leaves the trailing separator, as in "regedit|ann|<md5>|".
    return fmt::format("regedit|{}|{}|{}", username, password_md5, qq.value_or(""));
}

std::string change_password(std::string_view username, std::string_view old_md5, std::string_view new_md5) {
    return fmt::format("repasswd|{}|{}|{}", username, old_md5, new_md5);
}

}  // namespace auth_command

LoginOutcome parse_login_reply(std::string_view reply) {
    LoginOutcome outcome;
    // Anything not starting with "0|" is a failure, and the whole reply becomes the error key; a
    // bare "0" also fails.
    if (!reply.starts_with("0|")) {
        outcome.reply = std::string(reply);
        return outcome;
    }
    outcome.success = true;
    const std::string_view rest = reply.substr(2);
    const auto pipe = rest.find('|');
    // Traces: "0|tok|pol" gives token "tok" and policy "pol"; "0|a|b|c" gives policy "b|c";
    // "0|tok|" has its pipe as the last character, so the token is "tok|" with no policy; "0|"
    // succeeds with an empty token.
    if (pipe != std::string_view::npos && pipe + 1 < rest.size()) {
        outcome.token = std::string(rest.substr(0, pipe));
        outcome.policy = std::string(rest.substr(pipe + 1));
    } else {
        outcome.token = std::string(rest);
    }
    return outcome;
}

AccountReply parse_account_reply(std::string_view reply) {
    // Only the exact text "success" counts; any other reply, including an empty one, is kept as
    // the error key.
    if (reply == "success") return {true, {}};
    return {false, std::string(reply)};
}

std::expected<LoginOutcome, CallError> login(const ApiClient& client, std::string_view username,
                                               std::string_view password_md5, std::string_view machine_id,
                                               std::stop_token stop) {
    return send(client, auth_command::login(username, password_md5, machine_id), stop, parse_login_reply);
}

std::expected<AccountReply, CallError> register_account(const ApiClient& client, std::string_view username,
                                                          std::string_view password_md5,
                                                          const std::optional<std::string>& qq, std::stop_token stop) {
    return send(client, auth_command::register_account(username, password_md5, qq), stop, parse_account_reply);
}

std::expected<AccountReply, CallError> change_password(const ApiClient& client, std::string_view username,
                                                         std::string_view old_md5, std::string_view new_md5,
                                                         std::stop_token stop) {
    return send(client, auth_command::change_password(username, old_md5, new_md5), stop, parse_account_reply);
}

std::expected<std::optional<std::string>, CallError> fetch_policy_token(const ApiClient& client,
                                                                          std::stop_token stop) {
    auto token = fetch_plain(client, "/api/v1/policy", stop);
    if (token && *token && (*token)->empty()) return std::optional<std::string>{};  // a blank token is none
    return token;
}

std::expected<std::optional<std::string>, CallError> fetch_game_server_ip(const ApiClient& client,
                                                                            std::stop_token stop) {
    // Unlike a blank policy, a blank address is a broken reply, not "none".
    auto address = fetch_plain(client, "/api/v1/game-server-ip", stop);
    // Errors and a 404 pass through unchanged; only a present body is checked as an address.
    if (!address || !*address) return address;
    if (!is_ipv4_literal(**address) && !is_ipv6_literal(**address)) {
        return std::unexpected(CallError::invalid_reply("server returned invalid IP: " + **address));
    }
    return address;
}

std::optional<std::string> resolve_server_host_ip(std::string_view server_url, std::stop_token stop) {
    const auto url = strings::Url::parse(server_url);
    if (!url) return std::nullopt;
    const std::string& host = url->host();
    if (is_ipv4_literal(host)) return host;
    // An IPv6 host gives none: this path only produces IPv4 addresses.
    if (is_ipv6_literal(host)) return std::nullopt;
    auto addresses = resolve_ipv4(host, 0, kHostLookupLimit, stop);
    // A name that resolves to nothing gives none; otherwise the first IPv4 address found is used.
    if (addresses.empty()) return std::nullopt;
    return std::move(addresses.front());
}

LoginResult run_login(const ApiClient& client, const LoginRequest& request, std::stop_token stop) {
    const auto do_login = [&] { return login(client, request.username, request.password_md5, request.machine_id, stop); };
    const auto do_policy = [&] { return fetch_policy_token(client, stop); };

    // The error placeholder is always overwritten by the login outcome in either branch; the token
    // and address stay none unless set below.
    LoginResult result{std::unexpected(CallError::invalid_reply("")), std::nullopt, std::nullopt};
    std::expected<std::optional<std::string>, CallError> fetched_policy;
    if (request.plugin_inject_enabled && request.game_server_ip_enabled) {
        // The results bind in the order the callables are passed: address fetch, host lookup,
        // login, policy.
        auto [server_ip, host_ip, outcome, policy] =
            runtime::join_all([&] { return fetch_game_server_ip(client, stop); },
                              [&] { return resolve_server_host_ip(request.server_url, stop); }, do_login, do_policy);
        // A 404 falls back to the host address without a log line, while a failed fetch is logged
        // first; host_ip may itself be none.
        if (server_ip && *server_ip) {
            result.game_server_ip = **server_ip;
        } else {
            if (!server_ip) log::warn(log::target::kHandlers, "Failed to fetch game server IP: {}", server_ip.error().display());
            result.game_server_ip = host_ip;
        }
        // A failed policy fetch is only logged; whether sign-in succeeded rests on the login
        // outcome alone.
        if (!policy) log::warn(log::target::kHandlers, "Failed to fetch policy token over HTTP(S): {}", policy.error().display());
        result.outcome = std::move(outcome);
        fetched_policy = std::move(policy);
    } else {
        auto [outcome, policy] = runtime::join_all(do_login, do_policy);
        result.outcome = std::move(outcome);
        fetched_policy = std::move(policy);
    }

    // Example: the reply "0|t|p" with a fetched token "q" gives "p". A failed login or a reply
    // without a policy uses the fetched value, which may be none; a failed fetch leaves
    // policy_token none.
    if (result.outcome && result.outcome->policy) {
        result.policy_token = result.outcome->policy;
    } else if (fetched_policy) {
        result.policy_token = *fetched_policy;
    }
    return result;
}

}  // namespace qor::network

/*
 * Reads the server's command-line options into a CommandLine, checking each value as it is read
 * and stopping at the first error with a message that names the option. parse_command_line starts
 * from the build's default key and database name, then walks the arguments once. Flags take no
 * value, options listed in kValueOptions take the next argument or an inline "=value", and
 * anything else is rejected. Single-valued options overwrite earlier ones, while listen addresses,
 * plugin digests, delivery-fault rules and account changes accumulate in order. usage_text holds
 * the help printed for --help.
 */
#include "command_line.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "account_rules.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "crypto/hex.hpp"

namespace qor::devserver {
namespace {

// A spelling accepted on the command line and the value it selects; the tables below are searched
// by pick.
template <typename T>
struct Choice {
    std::string_view name;
    T value;
};

// Linear, case-sensitive search for an exact match; an unknown spelling gives nullopt, which each
// caller turns into an error listing the choices.
template <typename T, std::size_t N>
std::optional<T> pick(std::string_view text, const Choice<T> (&choices)[N]) {
    for (const auto& c : choices) {
        if (c.name == text) return c.value;
    }
    return std::nullopt;
}

constexpr Choice<PolicyMode> kPolicyModes[] = {
    {"none", PolicyMode::None}, {"http", PolicyMode::Http}, {"login", PolicyMode::InLogin}, {"both", PolicyMode::Both}};
constexpr Choice<FaultMode> kFaultModes[] = {{"none", FaultMode::None},
                                             {"500", FaultMode::Status500},
                                             {"garbage", FaultMode::Garbage},
                                             {"wrong-key", FaultMode::WrongKey}};
// --registration accepts only these two words, mapped straight onto registration_open.
constexpr Choice<bool> kRegistration[] = {{"open", true}, {"closed", false}};

// Every option that takes a value must be listed here, or the parser reports it as unknown before
// it reaches its handler; the flags --help, -h and --force-fixonly are matched before this check.
constexpr std::string_view kValueOptions[] = {
    "--host",
    "--listen",
    "--publish",
    "--public-url",
    "--delivery-fault",
    "--max-attempts",
    "--attempt-window",
    "--max-connections",
    "--max-connections-per-client",
    "--port",
    "--key",
    "--db",
    "--tls-cert",
    "--tls-key",
    "--registration",
    "--policy",
    "--allow-plugin",
    "--policy-secret",
    "--game-server-ip",
    "--fault",
    "--add-user",
    "--ban",
    "--unban",
    "--pbkdf2-iterations",
};

// Bounds are inclusive: parse_int("65535", 0, 65535) succeeds, while "65536" or "80x" fail. A
// leading minus is read as a sign, so negative text is turned away only by min.
std::optional<int> parse_int(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// A plugin digest as the launcher compares it: 64 hex digits, lower case.
std::optional<std::string> parse_sha256(std::string_view text) {
    // Either letter case is allowed here and lowered below, so an upper-case digest and its
    // lower-case form end up equal.
    if (text.size() != 64 || !std::ranges::all_of(text, crypto::is_hex_digit)) return std::nullopt;
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c + 32 : c; });
    return lowered;
}

// Addresses are taken literally; a name would need a lookup.
bool numeric_address(std::string_view text) {
    // inet_pton needs a NUL-terminated string, hence the copy; the 16-byte buffer holds either an
    // IPv4 or an IPv6 address. Host names such as "localhost" are rejected.
    const std::string address(text);
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, address.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
    CommandLine cl;
    // The compiled-in key goes through the same parser as --key, so a build with an unusable
    // default fails here rather than while serving.
    auto key = config::parse_aes_key(build_settings::kDefaultAesKey);
    if (!key) return std::unexpected("the build's default key is unusable: " + key.error());
    cl.server.key = *key;
    // A relative path, so the database lands in the working directory unless --db is given.
    cl.server.database = "qor-devserver.db";
    bool listen_given = false;  // the first --listen replaces the default address

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view option = args[i];
        std::optional<std::string_view> inline_value;
        // Only "--" options split at the first '=': "--port=8080" becomes option "--port" with
        // value "8080", while "-h=x" stays whole and is reported as unknown.
        if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string_view::npos) {
            inline_value = option.substr(eq + 1);
            option = option.substr(0, eq);
        }
        // For flags: an inline value is an error, since nothing would consume it.
        const auto flag = [&]() -> std::expected<void, std::string> {
            if (inline_value) return std::unexpected(std::string(option) + " takes no value");
            return {};
        };
        // Prefers the inline value; otherwise it consumes the following argument by advancing i,
        // so the loop skips it. The next argument is taken even if it starts with "--".
        const auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return std::unexpected(std::string(option) + " needs a value");
            return args[++i];
        };
        // Builds messages such as --port: expected a port 0-65535, got "abc". The --key and
        // --add-user handlers build their own, so secret text is not repeated.
        const auto bad = [&](std::string_view v, std::string_view expected) {
            return std::unexpected(std::string(option) + ": expected " + std::string(expected) + ", got \"" +
                                   std::string(v) + "\"");
        };

        if (option == "--help" || option == "-h") {
            if (auto f = flag(); !f) return std::unexpected(f.error());
            cl.help = true;
        } else if (option == "--force-fixonly") {
            if (auto f = flag(); !f) return std::unexpected(f.error());
            cl.server.force_fixonly = true;
        } else if (std::ranges::find(kValueOptions, option) == std::end(kValueOptions)) {
            return std::unexpected("unknown option " + std::string(option) + " (see --help)");
        } else {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            const std::string_view text = *v;
            if (option == "--host" || option == "--listen") {
                if (!numeric_address(text)) return bad(text, "a numeric IP address");
                // The first --listen or --host drops the address list ServerOptions starts with;
                // later ones append, and a repeated address is kept once.
                if (!listen_given) cl.server.listen.clear();
                listen_given = true;
                if (std::ranges::find(cl.server.listen, text) == cl.server.listen.end()) {
                    cl.server.listen.emplace_back(text);
                }
            } else if (option == "--publish") {
                if (text.empty()) return bad(text, "a folder");
                cl.server.publish_dir = std::string(text);
            } else if (option == "--public-url") {
                if (!text.starts_with("http://") && !text.starts_with("https://")) {
                    return bad(text, "an http:// or https:// address");
                }
                // Only the scheme is checked; the rest of the address is stored as given.
                cl.server.public_url = text;
            } else if (option == "--delivery-fault") {
                auto rule = parse_delivery_fault_rule(text);
                if (!rule) return std::unexpected("--delivery-fault: " + rule.error());
                // An empty address stands for "*", every address, so only named addresses must be
                // numeric.
                if (!rule->address.empty() && !numeric_address(rule->address)) {
                    return bad(text, "a numeric IP address (or *) after @");
                }
                cl.server.delivery_faults.push_back(std::move(*rule));
            } else if (option == "--max-attempts") {
                // Each bound is inclusive and matches the range quoted in the error text.
                auto count = parse_int(text, 1, 1'000'000);
                if (!count) return bad(text, "a count 1-1000000");
                cl.server.max_attempts = *count;
            } else if (option == "--attempt-window") {
                // 7 * 24 * 3600 is one week, 604800 seconds.
                auto seconds = parse_int(text, 1, 7 * 24 * 3600);
                if (!seconds) return bad(text, "seconds 1-604800");
                cl.server.attempt_window = std::chrono::seconds(*seconds);
            } else if (option == "--max-connections" || option == "--max-connections-per-client") {
                auto count = parse_int(text, 1, 10'000);
                if (!count) return bad(text, "a count 1-10000");
                (option == "--max-connections" ? cl.server.limits.max_connections
                                               : cl.server.limits.max_connections_per_client) = *count;
            } else if (option == "--port") {
                // Port 0 is allowed and asks for a free port.
                auto port = parse_int(text, 0, 65535);
                if (!port) return bad(text, "a port 0-65535");
                cl.server.port = *port;
            } else if (option == "--key") {
                // The key's text is never echoed back.
                auto parsed = config::parse_aes_key(text);
                if (!parsed) return std::unexpected("--key: expected 64 hex digits (" + parsed.error() + ")");
                cl.server.key = *parsed;
            } else if (option == "--db") {
                if (text.empty()) return bad(text, "a file");
                cl.server.database = std::string(text);
            } else if (option == "--tls-cert") {
                // The certificate and key paths are stored unchecked; whether the files exist is
                // not tested here.
                cl.server.tls_cert = std::string(text);
            } else if (option == "--tls-key") {
                cl.server.tls_key = std::string(text);
            } else if (option == "--registration") {
                auto open = pick(text, kRegistration);
                if (!open) return bad(text, "open or closed");
                cl.server.registration_open = *open;
            } else if (option == "--policy") {
                auto mode = pick(text, kPolicyModes);
                if (!mode) return bad(text, "none, http, login or both");
                cl.server.policy = *mode;
            } else if (option == "--allow-plugin") {
                auto digest = parse_sha256(text);
                if (!digest) return bad(text, "a SHA-256 digest of 64 hex digits");
                // Repeated digests are all kept; duplicates are not removed.
                cl.server.allowed_plugin_hashes.push_back(*digest);
            } else if (option == "--policy-secret") {
                if (text.empty()) return std::unexpected("--policy-secret must not be empty");
                // An empty secret is refused because GameServer treats an empty policy_secret as a
                // request for a random one.
                cl.server.policy_secret = text;
            } else if (option == "--game-server-ip") {
                cl.server.game_server_ip = std::string(text);
            } else if (option == "--fault") {
                auto fault = pick(text, kFaultModes);
                if (!fault) return bad(text, "none, 500, garbage or wrong-key");
                cl.server.fault = *fault;
            } else if (option == "--add-user") {
                const auto colon = text.find(':');
                // colon == 0 means an empty name. The split is at the first colon, so
                // "alice:pa:ss" gives the password "pa:ss".
                if (colon == std::string_view::npos || colon == 0) {
                    return std::unexpected("--add-user: expected name:password");
                }
                // Only accounts the launcher can sign in to: a name its
                // registration would take, a password that is not empty
                // (never echoed).
                if (!valid_username(text.substr(0, colon))) {
                    return std::unexpected("--add-user: a name is 4-32 of A-Z a-z 0-9 _ (" +
                                           std::string(text.substr(0, colon)) + ")");
                }
                // A colon at the very end leaves nothing for the password.
                if (colon + 1 == text.size()) return std::unexpected("--add-user: the password is empty");
                cl.account_changes.push_back({AccountChange::Kind::AddOrReset, std::string(text.substr(0, colon)),
                                              std::string(text.substr(colon + 1))});
            } else if (option == "--ban" || option == "--unban") {
                // Ban and unban names are not checked against valid_username; the password field
                // is left empty.
                cl.account_changes.push_back(
                    {option == "--ban" ? AccountChange::Kind::Ban : AccountChange::Kind::Unban, std::string(text), {}});
            } else if (option == "--pbkdf2-iterations") {
                // Cost of new password hashes, from 1 to ten million inclusive.
                auto count = parse_int(text, 1, 10'000'000);
                if (!count) return bad(text, "a count 1-10000000");
                cl.server.pbkdf2_iterations = *count;
            }
        }
    }
    // Every error returns at once, so reaching here means every argument was read and accepted.
    return cl;
}

std::string usage_text() {
    // A raw string literal, so the layout is printed exactly as written; the defaults quoted in it
    // are plain text and must be kept in step with the code by hand.
    return R"(Usage: qor-devserver [options]

A game server for a small test realm: accounts in SQLite, the encrypted
/api/v1/auth channel, the policy token and the game server address; with
--publish also the update service and the files of a content host.

Serving
  --listen ADDR               listen address, numeric; repeat for several addresses on
                              one port (default 127.0.0.1); --host is the same
  --port N                    port, 0 picks a free one (default 0)
  --tls-cert FILE             PEM certificate chain; with --tls-key serves HTTPS on
                              every address
  --tls-key FILE              PEM private key
  --max-connections N         open connections at most (default 128)
  --max-connections-per-client N
                              open connections per client address (default 32)

Accounts
  --key HEX                   AES-256 channel key, 64 hex digits (default: the build's key)
  --db FILE                   SQLite database, created if missing, owner-only (default
                              ./qor-devserver.db)
  --registration open|closed  whether players may create accounts from the launcher
                              (default open)
  --add-user NAME:PASSWORD    create the account or reset its password (repeatable).
                              NAME: 4-32 of A-Z a-z 0-9 _ (as registration takes);
                              PASSWORD: everything after the first ":", not empty,
                              as the player types it
  --ban NAME, --unban NAME    ban or unban an account (repeatable)
  --pbkdf2-iterations N       cost of new password hashes (default 60000)
  --max-attempts N            failed logins and password changes allowed per client
                              address and per account in the window (default 10)
  --attempt-window SECONDS    length of that sliding window (default 300)

Policy and game server
  --policy none|http|login|both
                              where the policy token is handed out (default none)
  --force-fixonly             policy: force_fixonly = true
  --allow-plugin SHA256       policy: an allowed plugin digest (repeatable)
  --policy-secret TEXT        HMAC key of policy tokens (default: random per run)
  --game-server-ip TEXT       answer for /api/v1/game-server-ip (default: 404)
  --fault none|500|garbage|wrong-key
                              game API misbehaves on purpose (default none)

Update service and content
  --publish DIR               serve a folder written by qor-pack: update/version.json,
                              update/chain.json, update/integrity.json under
                              /api/v1/client/..., and every file under DIR as it lies
                              (Range requests answered)
  --public-url URL            base of relative download addresses (default: the
                              scheme, first address and port served on)
  --delivery-fault FAULTS@ADDR[/PATH-PREFIX]
                              content and update routes misbehave on purpose for
                              connections arriving on ADDR (* for every address) and
                              paths under the prefix (repeatable). FAULTS is a comma
                              list of: refuse, head-403, status=N, ignore-range,
                              stall-after=N, cut-after=N, rate=N (bytes per second),
                              corrupt, empty-reply, chunked, no-length, none

  -h, --help                  this text

Options also take the form --name=value. Secrets given here are visible to
other local users in the process list; keep test realms on test keys.
)";
}

}  // namespace qor::devserver

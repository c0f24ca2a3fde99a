// qor-devserver's command line.
#include <gtest/gtest.h>

#include "command_line.hpp"

using namespace qor::devserver;

namespace {
using Key = std::array<std::uint8_t, 32>;
}  // namespace

// ---- Command line ----------------------------------------------------------

TEST(DevServerCommandLine, ReadsEveryOption) {
    // Upper-case hex is accepted for a plugin digest; the expectation below wants it back in lower
    // case.
    const std::string digest(64, 'C');
    // 64 hex digits decode to the 32 key bytes, each 0xAA here.
    const std::string key_hex(64, 'a');
    // Options are given both as "--opt value" and as "--opt=value". A delivery fault is a
    // comma-separated list of faults, then @ and an address, then an optional path prefix starting
    // at '/'. The --add-user value holds a second colon to show that only the first colon splits
    // name from password.
    const std::vector<std::string_view> args = {"--host",
                                                "127.0.0.2",
                                                "--listen",
                                                "127.0.0.3",
                                                "--listen=127.0.0.2",
                                                "--publish",
                                                "/srv/pub",
                                                "--public-url",
                                                "https://cdn.test/realm",
                                                "--delivery-fault",
                                                "stall-after=100,chunked@127.0.0.3/client/",
                                                "--delivery-fault",
                                                "status=503@*",
                                                "--max-attempts",
                                                "4",
                                                "--attempt-window",
                                                "60",
                                                "--max-connections",
                                                "20",
                                                "--max-connections-per-client",
                                                "5",
                                                "--port=5505",
                                                "--key",
                                                key_hex,
                                                "--db",
                                                "/tmp/realm.db",
                                                "--tls-cert",
                                                "c.pem",
                                                "--tls-key",
                                                "k.pem",
                                                "--registration",
                                                "closed",
                                                "--policy",
                                                "login",
                                                "--force-fixonly",
                                                "--allow-plugin",
                                                digest,
                                                "--policy-secret",
                                                "s3",
                                                "--game-server-ip",
                                                "10.0.0.9",
                                                "--fault",
                                                "wrong-key",
                                                "--add-user",
                                                "nina_14:pa:ss",
                                                "--ban",
                                                "nina_14",
                                                "--unban",
                                                "omar_15",
                                                "--pbkdf2-iterations",
                                                "1000"};
    // The parser returns either the settings or an error message, which the assertion prints.
    auto cl = parse_command_line(args);
    ASSERT_TRUE(cl.has_value()) << cl.error();
    const auto& s = cl->server;
    // Three addresses are given, one of them twice, and two distinct ones are expected, in this
    // order.
    EXPECT_EQ(s.listen, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"})) << "given addresses replace the default";
    EXPECT_EQ(s.publish_dir, std::filesystem::path("/srv/pub"));
    EXPECT_EQ(s.public_url, "https://cdn.test/realm");
    ASSERT_EQ(s.delivery_faults.size(), 2u);
    EXPECT_EQ(s.delivery_faults[0].address, "127.0.0.3");
    EXPECT_EQ(s.delivery_faults[0].path_prefix, "/client/");
    EXPECT_EQ(s.delivery_faults[0].fault.body.stall_after, 100u);
    EXPECT_EQ(s.delivery_faults[0].fault.body.framing, BodyShaping::Framing::Chunked);
    // "*" as the address is stored as an empty string.
    EXPECT_EQ(s.delivery_faults[1].address, "") << "* is every address";
    EXPECT_EQ(s.delivery_faults[1].fault.status, 503);
    EXPECT_EQ(s.max_attempts, 4);
    EXPECT_EQ(s.attempt_window, std::chrono::seconds(60));
    EXPECT_EQ(s.limits.max_connections, 20);
    EXPECT_EQ(s.limits.max_connections_per_client, 5);
    EXPECT_EQ(s.port, 5505);
    Key all_aa;
    all_aa.fill(0xAA);
    EXPECT_EQ(s.key, all_aa);
    EXPECT_EQ(s.database, "/tmp/realm.db");
    EXPECT_EQ(s.tls_cert, std::filesystem::path("c.pem"));
    EXPECT_EQ(s.tls_key, std::filesystem::path("k.pem"));
    EXPECT_FALSE(s.registration_open);
    // The word "login" maps to PolicyMode::InLogin.
    EXPECT_EQ(s.policy, PolicyMode::InLogin);
    EXPECT_TRUE(s.force_fixonly);
    EXPECT_EQ(s.allowed_plugin_hashes, std::vector<std::string>{std::string(64, 'c')});
    EXPECT_EQ(s.policy_secret, "s3");
    EXPECT_EQ(s.game_server_ip, "10.0.0.9");
    EXPECT_EQ(s.fault, FaultMode::WrongKey);
    EXPECT_EQ(s.pbkdf2_iterations, 1000);
    // Adding, banning and unbanning are kept as one list in the order the options were given.
    ASSERT_EQ(cl->account_changes.size(), 3u);
    EXPECT_EQ(cl->account_changes[0].name, "nina_14");
    EXPECT_EQ(cl->account_changes[0].password, "pa:ss");
    EXPECT_EQ(cl->account_changes[1].kind, AccountChange::Kind::Ban);
    EXPECT_EQ(cl->account_changes[2].kind, AccountChange::Kind::Unban);
}

TEST(DevServerCommandLine, DefaultsAndRefusals) {
    // An empty argument list is valid and yields every default.
    auto defaults = parse_command_line({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->server.listen, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(defaults->server.publish_dir.has_value());
    EXPECT_EQ(defaults->server.max_attempts, kDefaultMaxAttempts);
    EXPECT_EQ(defaults->server.port, 0);
    EXPECT_EQ(defaults->server.policy, PolicyMode::None);
    EXPECT_TRUE(defaults->server.registration_open);
    // Even without --key the key is not all zero.
    EXPECT_NE(defaults->server.key, Key{}) << "the build's channel key";

    // Each entry pairs refused arguments with a fragment the error must contain. 65536 is one past
    // the largest port, and "80x" shows trailing characters are refused instead of read as 80. The
    // two bad names are a three-letter name and one with a hyphen. "--verbose 1" is still an
    // unknown option, not an option given a stray value.
    const struct {
        std::vector<std::string_view> args;
        std::string_view message_part;
    } refused[] = {
        {{"--port", "65536"}, "port 0-65535"},
        {{"--port", "80x"}, "port 0-65535"},
        {{"--port"}, "needs a value"},
        {{"--key", "abcd"}, "64 hex digits"},
        {{"--policy", "sometimes"}, "none, http, login or both"},
        {{"--fault", "timeout"}, "none, 500, garbage or wrong-key"},
        {{"--registration", "maybe"}, "open or closed"},
        {{"--allow-plugin", "abc"}, "SHA-256"},
        {{"--add-user", "nopassword"}, "name:password"},
        // Only accounts the launcher can sign in to: a name registration
        // would take, a password that was typed.
        {{"--add-user", "bob:secret"}, "a name is 4-32 of A-Z a-z 0-9 _"},
        {{"--add-user", "nina-14:secret"}, "a name is 4-32 of A-Z a-z 0-9 _"},
        {{"--add-user", "nina_14:"}, "the password is empty"},
        {{"--pbkdf2-iterations", "0"}, "count"},
        {{"--force-fixonly=yes"}, "takes no value"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"--verbose", "1"}, "unknown option --verbose"},
        {{"--listen", "localhost"}, "numeric IP address"},
        {{"--public-url", "cdn.test"}, "http:// or https://"},
        {{"--max-attempts", "0"}, "count"},
        {{"--attempt-window", "-5"}, "seconds"},
        {{"--delivery-fault", "stall-after=10"}, "FAULTS@ADDRESS"},
        {{"--delivery-fault", "stall-after@127.0.0.2"}, "needs a count"},
        {{"--delivery-fault", "status=99@127.0.0.2"}, "code 200-599"},
        {{"--delivery-fault", "rate=0@127.0.0.2"}, "at least 1 byte"},
        {{"--delivery-fault", "explode@127.0.0.2"}, "unknown fault \"explode\""},
        {{"--delivery-fault", "corrupt@"}, "address"},
        {{"--delivery-fault", "corrupt@example.org"}, "numeric IP address"},
    };
    // Printing the first argument on failure tells which entry was wrongly accepted.
    for (const auto& c : refused) {
        auto cl = parse_command_line(c.args);
        ASSERT_FALSE(cl.has_value()) << c.args[0];
        EXPECT_NE(cl.error().find(c.message_part), std::string::npos) << cl.error();
    }
    // The help names the rules in the operator's words, not the protocol's.
    EXPECT_EQ(usage_text().find("regedit"), std::string::npos);
    // The help must state the name rule in the same words the refusal above uses.
    EXPECT_NE(usage_text().find("NAME: 4-32 of A-Z a-z 0-9 _"), std::string::npos);

    // A refused key is described without being echoed.
    const std::string secret_key = std::string(63, 'a') + "g";
    const std::vector<std::string_view> bad_key = {"--key", secret_key};
    auto cl = parse_command_line(bad_key);
    ASSERT_FALSE(cl.has_value());
    // The error text must not contain the refused key.
    EXPECT_EQ(cl.error().find(secret_key), std::string::npos);
}

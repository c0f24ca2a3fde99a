#include <gtest/gtest.h>

#include <mutex>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "network/account.hpp"
#include "network/api_client.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"

using namespace qor;
using namespace qor::network;
using qor::testing::LoopbackServer;

namespace {

constexpr config::AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr config::AesKey kOtherKey = {9};

std::string envelope_b64(const config::AesKey& key, std::string_view plaintext) {
    crypto::Aes256Gcm cipher(key);
    return crypto::base64_encode(*crypto::seal_envelope(cipher, crypto::as_bytes(plaintext)));
}

// A game server stand-in whose auth reply is scripted per test; it records
// what the launcher sent.
struct ScriptedServer {
    LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> bodies, paths, plaintexts;
    std::function<void(const std::string& plaintext, httplib::Response&)> auth_reply;
    int policy_status = 404;
    std::string policy_body;
    int ip_status = 404;
    std::string ip_body;

    ScriptedServer() {
        auto& s = server.http();
        s.Post(".*/api/v1/auth", [this](const httplib::Request& req, httplib::Response& res) {
            std::string plaintext;
            if (auto bytes = crypto::base64_decode(req.body)) {
                crypto::Aes256Gcm cipher(kKey);
                if (auto plain = crypto::open_envelope(cipher, *bytes)) plaintext.assign(plain->begin(), plain->end());
            }
            {
                std::lock_guard lock(mutex);
                bodies.push_back(req.body);
                paths.push_back(req.path);
                plaintexts.push_back(plaintext);
            }
            if (req.get_header_value("Content-Type") != "application/octet-stream") res.status = 415;
            if (auth_reply) auth_reply(plaintext, res);
        });
        s.Get("/api/v1/policy", [this](const httplib::Request&, httplib::Response& res) {
            res.status = policy_status;
            res.set_content(policy_body, "text/plain");
        });
        s.Get("/api/v1/game-server-ip", [this](const httplib::Request&, httplib::Response& res) {
            res.status = ip_status;
            res.set_content(ip_body, "text/plain");
        });
        server.start();
    }

    void reply_text(std::string text) {
        auth_reply = [text](const std::string&, httplib::Response& res) {
            res.set_content(envelope_b64(kKey, text), "text/plain");
        };
    }

    ApiClient client(std::string suffix = "") { return *ApiClient::create(server.url() + suffix, kKey); }
};

}  // namespace

TEST(Envelope, RoundTripWithAFreshNoncePerRequest) {
    ScriptedServer s;
    s.auth_reply = [](const std::string& plaintext, httplib::Response& res) {
        res.set_content(envelope_b64(kKey, "echo:" + plaintext), "text/plain");
    };
    auto client = s.client();
    EXPECT_EQ(client.send_encrypted("login|a|b|c"), "echo:login|a|b|c");
    EXPECT_EQ(client.send_encrypted("login|a|b|c"), "echo:login|a|b|c");
    ASSERT_EQ(s.bodies.size(), 2u);
    EXPECT_NE(s.bodies[0], s.bodies[1]);
    EXPECT_EQ(s.paths[0], "/api/v1/auth");

    // Empty plaintext: 12 + 0 + 16 bytes, 40 Base64 characters, still valid.
    EXPECT_EQ(client.send_encrypted(""), "echo:");
    EXPECT_EQ(s.bodies[2].size(), 40u);
}

TEST(Envelope, ServerUrlIsJoinedVerbatim) {
    ScriptedServer s;
    s.reply_text("ok");
    auto client = s.client("/");
    EXPECT_EQ(client.send_encrypted("x"), "ok");
    EXPECT_EQ(s.paths.back(), "//api/v1/auth");
}

TEST(Envelope, BadRepliesAreRejectedWithTheirKind) {
    const std::string aead = std::string("Decryption error: ") + crypto::kAeadFailure;
    const auto raw_b64 = [](std::size_t n) { return crypto::base64_encode(std::vector<std::uint8_t>(n, 7)); };
    const auto tampered = [] {
        crypto::Aes256Gcm cipher(kKey);
        auto bytes = *crypto::seal_envelope(cipher, crypto::as_bytes(std::string_view("0|token")));
        bytes.back() ^= 1;
        return crypto::base64_encode(bytes);
    };
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string error_prefix;
    } cases[] = {
        {"status 500", 500, envelope_b64(kKey, "0|t"), "HTTP error: 500 Internal Server Error"},
        {"status 404", 404, "", "HTTP error: 404 Not Found"},
        {"trailing line break", 200, envelope_b64(kKey, "0|t") + "\n", "Decryption error: Invalid symbol 10"},
        {"not base64", 200, "<html>", "Decryption error: Invalid"},
        {"11 bytes", 200, raw_b64(11), "Decryption error: Data too short"},
        {"27 bytes", 200, raw_b64(27), aead},
        {"tampered tag", 200, tampered(), aead},
        {"other key", 200, envelope_b64(kOtherKey, "0|t"), aead},
        {"invalid utf-8", 200, envelope_b64(kKey, "\xff\xfe"), "Decryption error: Invalid UTF-8: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        s.auth_reply = [&](const std::string&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "text/plain");
        };
        auto reply = s.client().send_encrypted("login|u|p|m");
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().display().starts_with(c.error_prefix)) << reply.error().display();
    }
}

TEST(Envelope, TransportFailureIsTheTransportText) {
    LoopbackServer gone;
    gone.start();
    const std::string url = gone.url();
    gone.stop();
    auto reply = ApiClient::create(url, kKey)->send_encrypted("x");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, CallError::Kind::Transport);
    EXPECT_EQ(reply.error().transport, HttpError::Kind::Connect);
    EXPECT_TRUE(reply.error().display().starts_with("error sending request for url")) << reply.error().display();
}

TEST(AccountCommands, TextsAndPasswordDigests) {
    EXPECT_EQ(crypto::md5_hex("password"), "5f4dcc3b5aa765d61d8327deb882cf99");
    EXPECT_EQ(crypto::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(auth_command::login("al ice", "h", "AA-BB"), "login|al ice|h|AA-BB");
    EXPECT_EQ(auth_command::register_account("u", "h", std::nullopt), "regedit|u|h|");
    EXPECT_EQ(auth_command::register_account("u", "h", "12345"), "regedit|u|h|12345");
    EXPECT_EQ(auth_command::change_password("u", "o", "n"), "repasswd|u|o|n");
}

TEST(AccountReplies, LoginReplyTable) {
    struct Case {
        std::string reply;
        LoginOutcome expected;
    } cases[] = {
        {"0|T", {true, "T", std::nullopt, ""}},
        {"0|T|P", {true, "T", "P", ""}},
        {"0|T|", {true, "T|", std::nullopt, ""}},
        {"0|", {true, "", std::nullopt, ""}},
        {"0||P", {true, "", "P", ""}},
        {"0|A|B|C", {true, "A", "B|C", ""}},
        {"wrong_credentials", {false, "", std::nullopt, "wrong_credentials"}},
        {"1|T", {false, "", std::nullopt, "1|T"}},
        {"", {false, "", std::nullopt, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_login_reply(c.reply), c.expected) << c.reply;

    EXPECT_EQ(parse_account_reply("success"), (AccountReply{true, ""}));
    EXPECT_EQ(parse_account_reply("Success"), (AccountReply{false, "Success"}));
    EXPECT_EQ(parse_account_reply("success\n"), (AccountReply{false, "success\n"}));
}

namespace {

struct PlainCase {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> value;
    std::string error;  // empty: success with `value`
};

// Serves each case's reply at both plain endpoints and checks what `fetch` makes of it.
void check_plain_requests(const std::vector<PlainCase>& cases,
                          const std::function<std::expected<std::optional<std::string>, CallError>(const ApiClient&)>& fetch) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        s.policy_status = s.ip_status = c.status;
        s.policy_body = s.ip_body = c.body;
        auto r = fetch(s.client());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.value);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

}  // namespace

TEST(PlainRequests, PolicyAndGameServerAddress) {
    check_plain_requests(
        {
            {"token", 200, " abc.def \n", "abc.def", ""},
            {"blank", 200, " \r\n \n", std::nullopt, ""},
            {"not provided", 404, "", std::nullopt, ""},
            {"server error", 500, "", std::nullopt, "HTTP error: 500 Internal Server Error"},
        },
        [](const ApiClient& c) { return fetch_policy_token(c); });
    check_plain_requests(
        {
            {"ipv4 padded", 200, " 10.1.2.3\n", "10.1.2.3", ""},
            {"ipv6", 200, "fe80::1", "fe80::1", ""},
            {"ipv4 with port", 200, "10.1.2.3:7000\n", std::nullopt, "server returned invalid IP: 10.1.2.3:7000"},
            {"host name", 200, "game.example", std::nullopt, "server returned invalid IP: game.example"},
            {"blank", 200, " \r\n", std::nullopt, "server returned invalid IP: "},
            {"not provided", 404, "", std::nullopt, ""},
            {"forbidden", 403, "", std::nullopt, "HTTP error: 403 Forbidden"},
        },
        [](const ApiClient& c) { return fetch_game_server_ip(c); });
}

TEST(PlainRequests, ServerHostAddressFromTheUrl) {
    struct Case {
        std::string url;
        std::optional<std::string> ip;
    } cases[] = {
        {"http://10.0.0.7:5505/api", "10.0.0.7"},
        {"https://192.168.1.2", "192.168.1.2"},
        {"http://[::1]:5505/", std::nullopt},
        {"http://[::1", std::nullopt},
        {"ftp://10.0.0.7", std::nullopt},
        {"10.0.0.7", std::nullopt},
        {"http://localhost:1/", "127.0.0.1"},
        {"http://player:secret@10.0.0.9:5505/", "10.0.0.9"},  // the host after the user information
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_server_host_ip(c.url), c.ip) << c.url;
}

TEST(RunLogin, ConcurrentRequestsAndFallbacks) {
    struct Case {
        std::string name;
        bool plugins, ip_enabled;
        int ip_status;
        std::string ip_body;
        int policy_status;
        std::string login_reply;
        std::optional<std::string> policy, address;
        std::vector<std::string> warnings;
    } cases[] = {
        {"address from the server", true, true, 200, "10.9.8.7", 404, "0|tok", std::nullopt, "10.9.8.7", {}},
        {"invalid address falls back to the url host", true, true, 200, "10.9.8.7:1", 404, "0|tok", std::nullopt,
         "127.0.0.1", {"Failed to fetch game server IP: server returned invalid IP: 10.9.8.7:1"}},
        {"blank address is logged, then falls back", true, true, 200, " \n", 404, "0|tok", std::nullopt, "127.0.0.1",
         {"Failed to fetch game server IP: server returned invalid IP: "}},
        {"no address falls back silently", true, true, 404, "", 404, "0|tok", std::nullopt, "127.0.0.1", {}},
        {"policy from the reply wins", true, true, 404, "", 200, "0|tok|reply.sig", "reply.sig", "127.0.0.1", {}},
        {"fetched policy used", true, true, 404, "", 200, "0|tok", "fetched.sig", "127.0.0.1", {}},
        {"policy failure logged with four requests", true, true, 404, "", 500, "0|tok", std::nullopt, "127.0.0.1",
         {"Failed to fetch policy token over HTTP(S): HTTP error: 500 Internal Server Error"}},
        {"two requests: no address, silent policy failure", false, true, 200, "10.9.8.7", 500, "0|tok", std::nullopt,
         std::nullopt, {}},
        {"refused login keeps the fetched policy", false, false, 404, "", 200, "wrong_credentials", "fetched.sig",
         std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer s;
        s.ip_status = c.ip_status;
        s.ip_body = c.ip_body;
        s.policy_status = c.policy_status;
        s.policy_body = "fetched.sig";
        s.reply_text(c.login_reply);
        qor::testing::LogRecorder logs;
        LoginRequest request{s.server.url(), "user", crypto::md5_hex("pw"), "AA-BB-CC-DD-EE-FF", c.plugins,
                             c.ip_enabled};
        LoginResult result = run_login(s.client(), request);
        ASSERT_TRUE(result.outcome) << result.outcome.error().display();
        EXPECT_EQ(result.outcome->success, c.login_reply.starts_with("0|"));
        EXPECT_EQ(result.policy_token, c.policy);
        EXPECT_EQ(result.game_server_ip, c.address);
        std::vector<std::string> warnings;
        for (const auto& r : logs.records()) {
            if (r.level == log::Level::Warn) warnings.push_back(r.message);
        }
        EXPECT_EQ(warnings, c.warnings);
        ASSERT_EQ(s.plaintexts.size(), 1u);
        EXPECT_EQ(s.plaintexts[0], "login|user|" + crypto::md5_hex("pw") + "|AA-BB-CC-DD-EE-FF");
    }
}

TEST(RunLogin, ChannelErrorIsReportedWithTheFetchedPolicy) {
    ScriptedServer s;
    s.auth_reply = [](const std::string&, httplib::Response& res) { res.status = 502; };
    s.policy_status = 200;
    s.policy_body = "p.s";
    LoginRequest request{s.server.url(), "u", "h", "m", false, false};
    auto result = run_login(s.client(), request);
    ASSERT_FALSE(result.outcome);
    EXPECT_EQ(result.outcome.error().display(), "HTTP error: 502 Bad Gateway");
    // The player's words for it say what to do.
    EXPECT_EQ(result.outcome.error().words(qor::texts::kEnglishStatus),
              "the server answered HTTP 502 Bad Gateway; try again later");
    EXPECT_EQ(result.outcome.error().words(qor::texts::kSimplifiedChineseStatus),
              "服务器返回 HTTP 502 Bad Gateway，请稍后重试");
    EXPECT_EQ(result.policy_token, "p.s");
}

// The game API of the reference server: accounts, policy, the game server
// address, malformed requests, its deliberate faults, TLS and its lifecycle.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "devserver/dev_server_realm.hpp"
#include "game_server.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"
#include "user_store.hpp"

using namespace qor;
using namespace qor::devserver;
using qor::testing::DevServerRealm;
using qor::testing::TempDir;
using qor::testing::key_of;
using qor::testing::open_reply;
using qor::testing::query_column;
using qor::testing::seal_command;
using qor::testing::token_of;

namespace {

using Key = qor::testing::Key;
// This is the same key the realm's helpers seal with, so bodies sealed here are accepted and the
// replies open with it.
const Key kKey = qor::testing::kDevServerKey;
// Clients send passwords as 32-character lowercase MD5 hex digests; the refusal cases show that
// the server rejects other forms.
const std::string kPw1 = crypto::md5_hex("first password");
const std::string kPw2 = crypto::md5_hex("second password");

// A session token is exactly 64 characters, each a hex digit and none upper case, so "0|" plus a
// token comes to 66 characters.
bool is_session_token(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return std::isxdigit(c) && !std::isupper(c); });
}

}  // namespace

// ---- Accounts ------------------------------------------------------------

TEST(DevServerAccounts, RegisterLoginChangePasswordAndLoginAgain) {
    // Walks one account through registration, login, a password change and a second login, then
    // checks what was logged and what was stored.
    DevServerRealm realm;
    realm.start();
    EXPECT_EQ(realm.command("regedit|alice_1|" + kPw1 + "|12345"), "success");

    const std::string first = realm.login("alice_1", kPw1);
    ASSERT_TRUE(first.starts_with("0|")) << first;
    EXPECT_TRUE(is_session_token(first.substr(2))) << first;
    // 66 is "0|" plus the 64-character token; with no policy configured, nothing follows it.
    EXPECT_EQ(first.size(), 66u) << "no policy unless configured";

    EXPECT_EQ(realm.command("repasswd|alice_1|" + kPw1 + "|" + kPw2), "success");
    EXPECT_EQ(realm.login("alice_1", kPw1), "wrong_credentials");
    const std::string second = realm.login("alice_1", kPw2);
    ASSERT_TRUE(second.starts_with("0|")) << second;
    // Each login hands out a fresh token.
    EXPECT_NE(token_of(first), token_of(second));

    // Each login is on record with the machine identity and the digest of the token handed out.
    realm.server->stop();
    // Logs and the database are read only after stop(), when no request is still being served. No
    // log message may contain either password digest or either token.
    EXPECT_TRUE(realm.logs.contains_substring("login: user=alice_1"));
    for (const auto& record : realm.logs.records()) {
        for (const std::string& secret : {kPw1, kPw2, token_of(first), token_of(second)}) {
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
        }
    }
    // The logins table holds the SHA-256 hex of each token, in login order, rather than the token
    // itself.
    EXPECT_EQ(query_column(realm.options.database, "SELECT token_sha256 FROM logins ORDER BY id"),
              (std::vector{crypto::sha256_hex(token_of(first)), crypto::sha256_hex(token_of(second))}));
    // Both logins went through realm.login, which always sends the same machine identity, so
    // exactly one distinct value is expected.
    EXPECT_EQ(query_column(realm.options.database, "SELECT DISTINCT mac FROM logins"),
              (std::vector<std::string>{"AA-BB-CC-DD-EE-FF"}));
}

TEST(DevServerAccounts, RefusalsAnswerTheirErrorKeys) {
    // All cases run in order against one realm holding alice_1. An empty third field is accepted
    // as a missing qq value.
    DevServerRealm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|alice_1|" + kPw1 + "|"), "success");

    // This is 31 lowercase hex characters plus "A": the right length in the wrong case, so it must
    // be refused as invalid_password.
    const std::string upper_md5 = crypto::md5_hex("x").substr(0, 31) + "A";
    // The table pins down the rules. Names run from 4 to 32 characters, a hyphen or a non-ASCII
    // letter is refused, and names are compared without regard to case, so ALICE_1 collides with
    // alice_1. The qq field is empty or 5 to 12 digits. A command needs a known verb and exactly
    // four fields, otherwise the reply is invalid_command.
    const struct {
        std::string command;
        std::string reply;
    } cases[] = {
        {"regedit|abc|" + kPw1 + "|", "invalid_username"},
        {"regedit|" + std::string(33, 'a') + "|" + kPw1 + "|", "invalid_username"},
        {"regedit|bad-name|" + kPw1 + "|", "invalid_username"},
        {"regedit|caf\xc3\xa9_user|" + kPw1 + "|", "invalid_username"},
        {"regedit|bob_2|" + upper_md5 + "|", "invalid_password"},
        {"regedit|bob_2|" + kPw1.substr(1) + "|", "invalid_password"},
        {"regedit|bob_2|plain-password|", "invalid_password"},
        {"regedit|bob_2|" + kPw1 + "|1234", "invalid_qq"},
        {"regedit|bob_2|" + kPw1 + "|1234567890123", "invalid_qq"},
        {"regedit|bob_2|" + kPw1 + "|12a45", "invalid_qq"},
        {"regedit|alice_1|" + kPw2 + "|", "user_exists"},
        {"regedit|ALICE_1|" + kPw2 + "|", "user_exists"},
        {"login|alice_1|" + kPw2 + "|AA", "wrong_credentials"},
        {"login|nobody_here|" + kPw1 + "|AA", "wrong_credentials"},
        {"login|ab|" + kPw1 + "|AA", "invalid_username"},
        {"login|alice_1|" + upper_md5 + "|AA", "invalid_password"},
        {"repasswd|alice_1|" + kPw2 + "|" + kPw1, "wrong_credentials"},
        {"repasswd|alice_1|" + kPw1 + "|short", "invalid_password"},
        {"logout|alice_1|" + kPw1 + "|AA", "invalid_command"},
        {"login|alice_1|" + kPw1, "invalid_command"},
        {"login|alice_1|" + kPw1 + "|AA|extra", "invalid_command"},
        {"", "invalid_command"},
        // Accepted at the edges of each rule.
        {"regedit|abcd|" + kPw1 + "|123456789012", "success"},
        {"regedit|" + std::string(32, 'Z') + "|" + kPw1 + "|12345", "success"},
    };
    // Each reply is checked on its own, and the streamed command names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(realm.command(c.command), c.reply) << c.command;

    // None of the refusals touched the account.
    EXPECT_TRUE(realm.login("alice_1", kPw1).starts_with("0|"));
}

TEST(DevServerAccounts, BanIsRevealedOnlyToTheRightPasswordAndCanBeLifted) {
    DevServerRealm realm;
    realm.start();
    // The operator works on the same file through a second connection while the server runs.
    auto admin = UserStore::open(realm.options.database, 2);
    ASSERT_TRUE(admin.has_value()) << admin.error();
    // add_user takes the plain password while clients send its MD5 digest, so the login below uses
    // md5_hex("hunter2").
    ASSERT_TRUE(admin->add_user("carol_3", "hunter2").has_value());
    const std::string pw = crypto::md5_hex("hunter2");
    ASSERT_TRUE(realm.login("carol_3", pw).starts_with("0|"));

    ASSERT_TRUE(admin->set_banned("carol_3", true).has_value());
    // Under a ban the right password answers account_banned, but a wrong one still answers
    // wrong_credentials, so the ban is not revealed without the password. repasswd with the right
    // password is refused the same way.
    EXPECT_EQ(realm.login("carol_3", pw), "account_banned");
    EXPECT_EQ(realm.login("carol_3", kPw1), "wrong_credentials");
    EXPECT_EQ(realm.command("repasswd|carol_3|" + pw + "|" + kPw2), "account_banned");

    // Resetting the password keeps the ban; lifting it lets the new password in.
    ASSERT_TRUE(admin->add_user("carol_3", "new secret").has_value());
    EXPECT_EQ(realm.login("carol_3", crypto::md5_hex("new secret")), "account_banned");
    ASSERT_TRUE(admin->set_banned("carol_3", false).has_value());
    EXPECT_TRUE(realm.login("carol_3", crypto::md5_hex("new secret")).starts_with("0|"));
    // The old password no longer works once the reset password is in force.
    EXPECT_EQ(realm.login("carol_3", pw), "wrong_credentials");

    // Banning a name that has no account is reported as a failure rather than ignored.
    EXPECT_FALSE(admin->set_banned("nobody_here", true).has_value());
    EXPECT_FALSE(admin->add_user("no", "pw").has_value());
}

TEST(DevServerAccounts, ClosedRegistrationRefusesEveryRegistrationButNotLogins) {
    DevServerRealm realm;
    realm.options.registration_open = false;
    realm.start();
    auto admin = UserStore::open(realm.options.database, 2);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(admin->add_user("dave_4", "pw").has_value());

    // With registration closed, regedit answers registration_closed before any field is checked. A
    // malformed name and password, and a name that already exists, get the same answer.
    EXPECT_EQ(realm.command("regedit|erin_5|" + kPw1 + "|"), "registration_closed");
    EXPECT_EQ(realm.command("regedit|x|bad|bad"), "registration_closed");
    EXPECT_EQ(realm.command("regedit|dave_4|" + kPw1 + "|"), "registration_closed");
    // The refused registration created nothing, while an account added through UserStore logs in
    // normally.
    EXPECT_EQ(realm.login("erin_5", kPw1), "wrong_credentials");
    EXPECT_TRUE(realm.login("dave_4", crypto::md5_hex("pw")).starts_with("0|"));
}

TEST(DevServerAccounts, SimultaneousRegistrationsOfOneNameHaveOneWinner) {
    DevServerRealm realm;
    realm.start();
    std::vector<std::string> replies(8);
    {
        // Eight threads race to register one name. The jthreads are joined when the inner block
        // ends, so every reply is written before the replies are counted.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            threads.emplace_back([&, i] { replies[i] = realm.command("regedit|racer_1|" + kPw1 + "|"); });
        }
    }
    // Exactly one success and seven user_exists: no attempt fails in any other way or creates a
    // second account.
    EXPECT_EQ(std::ranges::count(replies, "success"), 1);
    EXPECT_EQ(std::ranges::count(replies, "user_exists"), 7);
}

TEST(DevServerAccounts, PasswordsAreStoredOnlyAsSaltedHashes) {
    DevServerRealm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|frank_6|" + kPw1 + "|"), "success");
    ASSERT_EQ(realm.command("regedit|grace_7|" + kPw1 + "|"), "success");
    realm.server->stop();

    // query_column returns raw blob bytes, so a salt's length is its byte count, 16 per account.
    // Two accounts with the same password digest get different salts and therefore different
    // hashes.
    const auto salts = query_column(realm.options.database, "SELECT salt FROM users");
    const auto hashes = query_column(realm.options.database, "SELECT hash FROM users");
    ASSERT_EQ(salts.size(), 2u);
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(salts[0].size(), 16u);
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_NE(hashes[0], hashes[1]) << "same password, different salt";
    // The whole file, read as text, must not contain the client's password digest anywhere.
    const std::string file = qor::testing::read_text(realm.options.database);
    EXPECT_EQ(file.find(kPw1), std::string::npos);
}

TEST(DevServerAccounts, DatabaseSurvivesRestartEvenWithAnotherHashCost) {
    DevServerRealm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|heidi_8|" + kPw1 + "|"), "success");
    realm.server->stop();
    EXPECT_FALSE(realm.server->running());

    realm.options.pbkdf2_iterations = 7;  // older hashes keep their own count
    // Restarting reopens the same database file with a higher iteration count, and the account
    // created under 2 iterations must still log in.
    realm.start();
    EXPECT_TRUE(realm.login("heidi_8", kPw1).starts_with("0|"));
    EXPECT_EQ(realm.command("regedit|heidi_8|" + kPw2 + "|"), "user_exists");
    EXPECT_EQ(realm.command("repasswd|heidi_8|" + kPw1 + "|" + kPw2), "success");
    realm.server->stop();

    // The password was changed under the new count, and this third start shows the changed hash
    // survives a restart.
    realm.start();
    EXPECT_TRUE(realm.login("heidi_8", kPw2).starts_with("0|"));
}

// ---- Policy and server address ------------------------------------------

TEST(DevServerPolicy, ModeDecidesWhereTheTokenIsHandedOut) {
    // Each mode decides two things independently: whether GET /api/v1/policy serves a token (200)
    // or answers 404, and whether a successful login reply carries a token after the session
    // token.
    const struct {
        PolicyMode mode;
        bool over_http;
        bool in_login;
    } cases[] = {
        {PolicyMode::None, false, false},
        {PolicyMode::Http, true, false},
        {PolicyMode::InLogin, false, true},
        {PolicyMode::Both, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        DevServerRealm realm;
        realm.options.policy = c.mode;
        realm.start();
        auto res = realm.client().Get("/api/v1/policy");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.over_http ? 200 : 404);
        // A served token has the form payload.signature, so a dot in the body marks one.
        EXPECT_EQ(res->body.find('.') != std::string::npos, c.over_http) << res->body;

        ASSERT_EQ(realm.command("regedit|ivan_9|" + kPw1 + "|"), "success");
        const std::string reply = realm.login("ivan_9", kPw1);
        ASSERT_TRUE(reply.starts_with("0|")) << reply;
        // Searching from index 2 skips the "0|", so the first bar found ends the session token.
        // With a policy it sits at 66, right after the 64 token characters.
        const auto policy_bar = reply.find('|', 2);
        EXPECT_EQ(policy_bar != std::string::npos, c.in_login) << reply;
        if (c.in_login) {
            EXPECT_EQ(policy_bar, 66u);
            EXPECT_NE(reply.find('.', policy_bar), std::string::npos);
        }
    }
}

TEST(DevServerPolicy, TokenCarriesTheChosenValuesAndIsSignedWithTheSecret) {
    // A fixed digest and a computed one are both passed through as the allowed hashes. The second
    // case checks empty values and a secret made by the server.
    const std::string digest_a(64, 'a');
    const std::string digest_b = crypto::sha256_hex("plugin.dll");
    const struct {
        bool force_fixonly;
        std::vector<std::string> hashes;
        std::string secret;  // empty: the server makes one up
    } cases[] = {
        {true, {digest_a, digest_b}, "realm secret"},
        {false, {}, ""},
    };
    for (const auto& c : cases) {
        DevServerRealm realm;
        realm.options.policy = PolicyMode::Both;
        realm.options.force_fixonly = c.force_fixonly;
        realm.options.allowed_plugin_hashes = c.hashes;
        realm.options.policy_secret = c.secret;
        realm.start();
        // With no secret configured, the server generates one, which is read back through
        // policy_secret() to verify the signature.
        const std::string secret = c.secret.empty() ? realm.server->policy_secret() : c.secret;
        EXPECT_FALSE(secret.empty());
        ASSERT_EQ(realm.command("regedit|judy_10|" + kPw1 + "|"), "success");
        const std::string login = realm.login("judy_10", kPw1);
        auto fetched = realm.client().Get("/api/v1/policy");
        ASSERT_TRUE(fetched);
        // Index 67 is past "0|", the 64-character token and the bar, so more than 67 characters
        // means a policy token follows.
        ASSERT_GT(login.size(), 67u);

        // The token in the login reply and the one served over HTTP are checked the same way.
        for (const std::string& token : {login.substr(67), fetched->body}) {
            SCOPED_TRACE(token);
            const auto dot = token.find('.');
            ASSERT_NE(dot, std::string::npos);
            const std::string payload_part = token.substr(0, dot);
            // The signature is HMAC-SHA256 keyed with the secret over the base64url payload text
            // itself, not the decoded JSON, and it is compared in base64url.
            const auto signature = crypto::hmac_sha256(crypto::as_bytes(secret), crypto::as_bytes(payload_part));
            EXPECT_EQ(token.substr(dot + 1), crypto::base64url_encode(signature));

            auto payload = crypto::base64url_decode(payload_part);
            ASSERT_TRUE(payload.has_value()) << payload.error();
            const auto json = nlohmann::json::parse(payload->begin(), payload->end());
            EXPECT_EQ(json.at("v"), 1);
            EXPECT_EQ(json.at("force_fixonly"), c.force_fixonly);
            EXPECT_EQ(json.at("allowed_plugin_hashes").get<std::vector<std::string>>(), c.hashes);
            const auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            // exp is about an hour after now in Unix seconds; 10 s of slack allows for the time
            // between issuing the token and this check.
            EXPECT_NEAR(json.at("exp").get<double>(), static_cast<double>(now + 3600), 10.0);
        }
    }
}

TEST(DevServerPolicy, GeneratedSecretsDifferBetweenServers) {
    // Neither server is started; two default-constructed servers already report different secrets.
    EXPECT_NE(GameServer(ServerOptions{}).policy_secret(), GameServer(ServerOptions{}).policy_secret());
}

TEST(DevServerGameServerIp, AnswersTheConfiguredTextOr404) {
    // An unset address gives 404. A set one, IPv4 or IPv6, is returned unchanged as the body.
    const struct {
        std::optional<std::string> ip;
        int status;
        std::string body;
    } cases[] = {{std::nullopt, 404, ""}, {"10.0.0.7", 200, "10.0.0.7"}, {"fe80::1", 200, "fe80::1"}};
    for (const auto& c : cases) {
        DevServerRealm realm;
        realm.options.game_server_ip = c.ip;
        realm.start();
        auto res = realm.client().Get("/api/v1/game-server-ip");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(res->body, c.body);
        }
    }
}

// ---- Malformed requests and injected faults ------------------------------

TEST(DevServerHttp, RequestsThatDoNotOpenAre400WithAPlainText) {
    DevServerRealm realm;
    realm.start();
    const std::string valid = seal_command(kKey, "login|alice_1|" + kPw1 + "|AA");
    const std::string cases[] = {
        "",
        "not base64 at all",
        valid + "\n",                                               // strict decoder: no trailing line break
        seal_command(key_of(99), "login|alice_1|" + kPw1 + "|AA"),  // another key
        crypto::base64_encode(std::vector<std::uint8_t>(11, 0)),    // shorter than a nonce
        crypto::base64_encode(std::vector<std::uint8_t>(27, 0)),    // nonce but no whole tag
    };
    auto client = realm.client();
    // Every body that cannot be opened gets 400 with a non-empty text/plain explanation. This
    // includes the valid envelope with one trailing newline and an envelope sealed under
    // key_of(99).
    for (const auto& body : cases) {
        auto res = client.Post("/api/v1/auth", body, "application/octet-stream");
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_FALSE(res->body.empty());
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
    }
    // The same valid body without the newline succeeds with an octet-stream reply, which shows the
    // 400s came from the bodies themselves.
    auto ok = client.Post("/api/v1/auth", valid, "application/octet-stream");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/octet-stream");
}

TEST(DevServerHttp, MalformedOrAmbiguousHeadsAreRefused) {
    DevServerRealm realm;
    realm.start();
    // Unparseable heads answer 400, an unsupported HTTP version 505, and a known route with a
    // method it does not serve 405.
    const struct {
        std::string what;
        std::string request;
        int status;
    } cases[] = {
        {"space before a colon", "GET /api/v1/policy HTTP/1.1\r\nHost : realm\r\n\r\n", 400},
        {"folded header line", "GET /api/v1/policy HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"header without colon", "GET /api/v1/policy HTTP/1.1\r\nX-A\r\n\r\n", 400},
        {"two different lengths", "POST /api/v1/auth HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"negative length", "POST /api/v1/auth HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"length with a unit", "POST /api/v1/auth HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
        {"another HTTP version", "GET /api/v1/policy HTTP/2.0\r\n\r\n", 505},
        {"no version", "GET /api/v1/policy\r\n\r\n", 400},
        {"method with a symbol", "G@T /api/v1/policy HTTP/1.1\r\n\r\n", 400},
        {"target that is not a path", "GET api/v1/policy HTTP/1.1\r\n\r\n", 400},
        {"wrong method for the route", "PUT /api/v1/auth HTTP/1.1\r\n\r\n", 405},
        {"posting to a read-only route", "POST /api/v1/game-server-ip HTTP/1.1\r\n\r\n", 405},
    };
    for (const auto& c : cases) {
        // raw_exchange sends the bytes exactly as written, so heads can be malformed in ways a
        // normal client would not produce.
        auto res = qor::testing::raw_exchange(realm.port, c.request);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
    }
}

// Where the HTTP library alone would take a request or answer it otherwise,
// the server's own rules decide.
TEST(DevServerHttp, TheServersOwnHeadRulesHoldOverTheLibrarys) {
    DevServerRealm realm;
    realm.options.game_server_ip = "10.0.0.4";
    realm.start();
    // Each line is about 1012 bytes ("X-Line-N: ", 1000 values, CRLF), so 40 lines pass 32 KiB in
    // total while no single line is long.
    std::string long_lines;  // 40 KiB in 40 lines, each far below any per-line cap
    for (int i = 0; i < 40; ++i) long_lines += fmt::format("X-Line-{}: {}\r\n", i, std::string(1000, 'v'));
    // Content-Length mixed with chunked, in either order, or any other transfer coding gets 501,
    // while a repeated length written as a list gets 400. Leading empty lines are skipped, and an
    // absolute-form target with a query still reaches its route.
    const struct {
        std::string what;
        std::string request;
        int status;
    } cases[] = {
        {"a head over 32 KiB in short lines", "GET /api/v1/game-server-ip HTTP/1.1\r\n" + long_lines + "\r\n", 431},
        {"a length, then chunked", "POST /api/v1/auth HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         501},
        {"chunked, then a length", "POST /api/v1/auth HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         501},
        {"another transfer coding", "POST /api/v1/auth HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"a list of equal lengths", "POST /api/v1/auth HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello", 400},
        {"a control character in a value", "GET /api/v1/game-server-ip HTTP/1.1\r\nX-A: a\x01b\r\n\r\n", 400},
        {"a target with a space", "GET /api/v1/game-server-ip x HTTP/1.1\r\n\r\n", 400},
        {"a version that only starts like one", "GET /api/v1/game-server-ip HTTP/1.1x\r\n\r\n", 505},
        {"line ends before the request", "\r\n\r\nGET /api/v1/game-server-ip HTTP/1.1\r\n\r\n", 200},
        {"absolute form", "GET http://127.0.0.1/api/v1/game-server-ip?x=1 HTTP/1.1\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        auto res = qor::testing::raw_exchange(realm.port, c.request);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        // Only the accepted requests are checked for the configured address as their body.
        if (c.status == 200) {
            EXPECT_EQ(res->body, "10.0.0.4") << c.what;
        }
    }
}

TEST(DevServerHttp, ConnectionsAreKeptAliveUntilIdle) {
    DevServerRealm realm;
    realm.options.game_server_ip = "10.0.0.3";
    // A 500 ms idle timeout keeps the wait for the server to close the connection short.
    realm.options.limits.idle_timeout = std::chrono::milliseconds(500);
    realm.start();
    qor::testing::RawConnection c(realm.port);
    // Two requests in one write, then a POST that waits for "100 Continue".
    const std::string get = "GET /api/v1/game-server-ip HTTP/1.1\r\nHost: realm\r\n\r\n";
    // The two requests must be answered in order, each with its own complete response, on the one
    // connection.
    ASSERT_TRUE(c.send(get + get));
    for (int i = 0; i < 2; ++i) {
        auto res = c.read_response(std::chrono::seconds(3));
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->body, "10.0.0.3");
    }
    const std::string body = seal_command(kKey, "regedit|pipe_user|" + kPw1 + "|");
    // Only the head goes out here. The body is sent after the interim 100 arrives, and the final
    // reply follows on the same connection.
    ASSERT_TRUE(c.send(fmt::format("POST /api/v1/auth HTTP/1.1\r\nHost: realm\r\nExpect: 100-continue\r\n"
                                   "Content-Length: {}\r\n\r\n",
                                   body.size())));
    auto interim = c.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.send(body));
    auto registered = c.read_response(std::chrono::seconds(3));
    ASSERT_TRUE(registered);
    // value_or("") turns an unopenable reply into a mismatch instead of an exception.
    EXPECT_EQ(open_reply(kKey, registered->body).value_or(""), "success");

    bool closed = false;
    // Nothing more is sent, so after the 500 ms idle timeout the server closes, and no further
    // bytes may arrive before the close.
    EXPECT_EQ(c.read_until_closed(std::chrono::seconds(3), &closed), "");
    EXPECT_TRUE(closed) << "an idle connection is closed";

    // HTTP/1.0 without keep-alive gets one answer and the connection ends.
    qor::testing::RawConnection old(realm.port);
    ASSERT_TRUE(old.send("GET /api/v1/game-server-ip HTTP/1.0\r\n\r\n"));
    // The connection is read until the server closes it, and everything received is parsed as one
    // response.
    auto res = qor::testing::parse_raw_response(old.read_until_closed(std::chrono::seconds(3), &closed));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->headers["connection"], "close");
    EXPECT_TRUE(closed);
}

TEST(DevServerFaults, Status500AnswersEveryEndpointWith500) {
    DevServerRealm realm;
    realm.options.fault = FaultMode::Status500;
    realm.options.policy = PolicyMode::Both;
    realm.options.game_server_ip = "10.0.0.7";
    realm.start();
    auto client = realm.client();
    auto auth =
        client.Post("/api/v1/auth", seal_command(kKey, "regedit|kim_11|" + kPw1 + "|"), "application/octet-stream");
    auto policy = client.Get("/api/v1/policy");
    auto ip = client.Get("/api/v1/game-server-ip");
    // Every route answers 500 under this fault, including those configured to answer normally.
    for (const auto* res : {&auth, &policy, &ip}) {
        ASSERT_TRUE(*res);
        EXPECT_EQ((*res)->status, 500);
    }
}

TEST(DevServerFaults, GarbageAndWrongKeyCorruptOnlyTheAuthReply) {
    // Garbage and WrongKey both keep status 200, so only the body shows the fault.
    for (FaultMode fault : {FaultMode::Garbage, FaultMode::WrongKey}) {
        SCOPED_TRACE(static_cast<int>(fault));
        DevServerRealm realm;
        realm.options.fault = fault;
        realm.options.policy = PolicyMode::Http;
        realm.start();
        auto client = realm.client();
        auto res = client.Post("/api/v1/auth", seal_command(kKey, "regedit|liam_12|" + kPw1 + "|"),
                               "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const auto body = crypto::base64_decode(res->body);
        // Garbage is not base64 at all. WrongKey is a well-formed envelope that fails
        // authentication under kKey but opens under the key with every byte flipped by XOR 0xFF.
        if (fault == FaultMode::Garbage) {
            EXPECT_FALSE(body.has_value()) << res->body;
        } else {
            ASSERT_TRUE(body.has_value());
            EXPECT_EQ(crypto::open_envelope(crypto::Aes256Gcm(kKey), *body).error(), crypto::kAeadFailure);
            Key other = kKey;
            for (auto& b : other) b ^= 0xFF;
            EXPECT_EQ(open_reply(other, res->body).value_or("<unopened>"), "success");
        }
        // The policy route still answers 200, so the fault touches only /api/v1/auth.
        auto policy = client.Get("/api/v1/policy");
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->status, 200);

        // The command itself ran: the account exists once the fault is lifted.
        realm.server->stop();
        realm.options.fault = FaultMode::None;
        realm.start();
        EXPECT_TRUE(realm.login("liam_12", kPw1).starts_with("0|"));
    }
}

// ---- TLS and lifecycle -----------------------------------------------------

TEST(DevServerTls, ServesHttpsThatVerifiesAgainstTheTestCa) {
    DevServerRealm realm;
    // make_test_tls writes a CA and a server certificate into the realm's directory. Setting
    // tls_ca makes realm.client() trust that CA, and tls_cert switches base_url() to https.
    const auto tls = qor::testing::make_test_tls(realm.dir.path());
    realm.options.tls_cert = tls.server_cert;
    realm.options.tls_key = tls.server_key;
    realm.options.game_server_ip = "10.1.2.3";
    realm.tls_ca = tls.ca_cert;
    realm.start();

    EXPECT_EQ(realm.command("regedit|mia_13|" + kPw1 + "|"), "success");
    EXPECT_TRUE(realm.login("mia_13", kPw1).starts_with("0|"));
    // Verification succeeds both by IP address and by the name localhost, so the certificate must
    // cover both.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        httplib::Client client("https://" + host + ":" + std::to_string(realm.port));
        client.set_ca_cert_path(tls.ca_cert.string());
        client.enable_server_certificate_verification(true);
        auto res = client.Get("/api/v1/game-server-ip");
        ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->body, "10.1.2.3");
    }

    // A client trusting another CA refuses the certificate, and plain HTTP gets nowhere.
    std::filesystem::create_directory(realm.dir / "other");
    // The second set of files gets its own subdirectory, which is created first.
    const auto other = qor::testing::make_test_tls(realm.dir / "other");
    httplib::Client untrusting(realm.base_url());
    untrusting.enable_server_certificate_verification(true);
    untrusting.set_ca_cert_path(other.ca_cert.string());
    auto refused = untrusting.Get("/api/v1/game-server-ip");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
    // The 2 s read timeout bounds how long the plain request can hang on the TLS port.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(realm.port));
    plain.set_read_timeout(2);
    auto res = plain.Get("/api/v1/game-server-ip");
    EXPECT_FALSE(res && res->status == 200);
}

TEST(DevServerLifecycle, StartFailuresAreReportedAndLeaveNothingRunning) {
    DevServerRealm realm;
    realm.start();
    // A second start() on a server that is already running must fail.
    EXPECT_FALSE(realm.server->start().has_value()) << "already running";

    // Each case changes one option on a copy that uses its own database file, so the failures
    // never touch the realm's file.
    ServerOptions base = realm.options;
    base.database = realm.dir / "other.db";
    // The failures cover binding a port the realm already holds, a database path whose folder does
    // not exist, and TLS settings that are incomplete, missing or not PEM.
    const struct {
        std::string what;
        std::function<void(ServerOptions&)> change;
    } cases[] = {
        {"port in use", [&](ServerOptions& o) { o.port = realm.port; }},
        {"database folder missing", [&](ServerOptions& o) { o.database = realm.dir / "no" / "such" / "realm.db"; }},
        {"certificate without key", [&](ServerOptions& o) { o.tls_cert = realm.dir / "cert.pem"; }},
        {"unreadable certificate",
         [&](ServerOptions& o) {
             o.tls_cert = realm.dir / "missing.pem";
             o.tls_key = realm.dir / "missing-key.pem";
         }},
        {"certificate that is not PEM",
         [&](ServerOptions& o) {
             qor::testing::write_text(realm.dir / "junk.pem", "junk");
             o.tls_cert = o.tls_key = realm.dir / "junk.pem";
         }},
    };
    for (const auto& c : cases) {
        ServerOptions options = base;
        c.change(options);
        GameServer server(options);
        auto started = server.start();
        EXPECT_FALSE(started.has_value()) << c.what;
        // A failed start must leave that server not running, and the realm's own server keeps
        // running throughout.
        EXPECT_FALSE(server.running()) << c.what;
    }
    EXPECT_TRUE(realm.server->running());
}

TEST(DevServerLifecycle, StopIsPromptWithAnIdleConnectionOpen) {
    DevServerRealm realm;
    realm.start();
    auto client = realm.client();
    // A keep-alive request leaves an idle connection open, and stop() must not wait on it: it has
    // to finish within 700 ms.
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/api/v1/policy"));

    const auto before = std::chrono::steady_clock::now();
    realm.server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(700));
    EXPECT_FALSE(realm.server->running());
    // After stop, a fresh client cannot get any reply.
    EXPECT_FALSE(realm.client().Get("/api/v1/policy"));
}


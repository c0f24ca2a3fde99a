/*
 * Exercises the development game server end to end over HTTP and HTTPS. Commands are sealed with
 * AES-256-GCM under kKey, base64-encoded and posted to /api/v1/auth, and replies are opened the
 * same way. The Realm fixture owns a temporary database, a log recorder and the server. Tests set
 * options before start() and may stop and restart it with changed options on the same database.
 * Stored results are read straight from the SQLite file through a read-only connection, and
 * parse_command_line is tested on its own without a server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_line.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "game_server.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"
#include "user_store.hpp"

using namespace qor;
using namespace qor::devserver;
using qor::testing::TempDir;

namespace {

using Key = std::array<std::uint8_t, 32>;

// Derives a 32-byte key from one seed so tests can make distinct keys. Byte i is seed + 7*i
// truncated to 8 bits, so seed 1 gives 1, 8, 15 and so on. key_of(99) differs from kKey in every
// byte, since each pair differs by 98.
Key key_of(std::uint8_t seed) {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

const Key kKey = key_of(1);
// Passwords travel as MD5 hex text, so these are what a client sends.
const std::string kPw1 = crypto::md5_hex("first password");
const std::string kPw2 = crypto::md5_hex("second password");

// Returns an empty string if sealing fails; the server refuses an empty body with 400 like any
// body that does not open.
std::string seal_command(const Key& key, std::string_view command) {
    auto sealed = crypto::seal_envelope(crypto::Aes256Gcm(key), crypto::as_bytes(command));
    return sealed ? crypto::base64_encode(*sealed) : "";
}

// Reverses seal_command: decodes the base64 text, then opens the envelope. Either failure comes
// back as error text instead of a reply.
std::expected<std::string, std::string> open_reply(const Key& key, const std::string& body) {
    auto bytes = crypto::base64_decode(body);
    if (!bytes) return std::unexpected("not base64: " + bytes.error());
    auto plain = crypto::open_envelope(crypto::Aes256Gcm(key), *bytes);
    if (!plain) return std::unexpected(plain.error());
    return std::string(plain->begin(), plain->end());
}

// A realm on a fresh database, with hashing cheap enough for tests.
struct Realm {
    TempDir dir;
    qor::testing::LogRecorder logs;  // outlives the server, which logs while stopping
    ServerOptions options;
    std::filesystem::path tls_ca;  // trusted by client() when serving HTTPS
    // Replaced on each start(), so a test can stop the server, change options and start a new one
    // on the same database.
    std::unique_ptr<GameServer> server;
    // The port start() returned; base_url() and client() build on it.
    int port = 0;

    Realm() {
        options.key = kKey;
        options.database = dir / "realm.db";
        // Two iterations keep hashing cheap for tests; stored hashes keep their own count, as the
        // restart test shows.
        options.pbkdf2_iterations = 2;
    }

    // ASSERT_TRUE here returns only from start(), not from the calling test, so a failed start
    // leaves the port unset and the test carrying on. Tests that expect a failure build GameServer
    // themselves.
    void start() {
        server = std::make_unique<GameServer>(options);
        auto started = server->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        port = *started;
    }

    std::string base_url() const {
        return (options.tls_cert ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
    }

    httplib::Client client() const {
        httplib::Client c(base_url());
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        // The CA file is loaded only when tls_ca is set, as in the TLS test.
        if (!tls_ca.empty()) c.set_ca_cert_path(tls_ca.string());
        return c;
    }

    // The decrypted reply, or a text naming what went wrong instead.
    std::string command(std::string_view text) const {
        // Failures are folded into bracketed texts such as <status 400>, so one EXPECT_EQ both
        // compares the reply and shows what went wrong.
        auto res = client().Post("/api/v1/auth", seal_command(kKey, text), "application/octet-stream");
        if (!res) return "<transport: " + httplib::to_string(res.error()) + ">";
        if (res->status != 200) return "<status " + std::to_string(res->status) + ">";
        auto reply = open_reply(kKey, res->body);
        return reply ? *reply : "<" + reply.error() + ">";
    }

    std::string login(std::string_view user, std::string_view md5) const {
        // A login line carries the name, the MD5 hex of the password and a machine identity as its
        // fourth field.
        return command(fmt::format("login|{}|{}|AA-BB-CC-DD-EE-FF", user, md5));
    }
};

std::string token_of(const std::string& login_reply) {
    // Takes the 64 characters after "0|", leaving out a policy token that may follow from index
    // 66. Any other reply, such as wrong_credentials, yields an empty string.
    return login_reply.starts_with("0|") ? login_reply.substr(2, 64) : "";
}

bool is_session_token(std::string_view text) {
    // Exactly 64 characters, each a hex digit that is not uppercase, so only 0-9 and a-f.
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return std::isxdigit(c) && !std::isupper(c); });
}

// One column of every row, read straight from the database file.
std::vector<std::string> query_column(const std::filesystem::path& db_file, const char* sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    // Opened read-only, so the check cannot change the file it inspects.
    if (sqlite3_open_v2(db_file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // The column is read as a blob with its byte count, so text and binary values are
                // copied whole, embedded zero bytes included. A NULL value gives an empty string.
                const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
                values.emplace_back(data ? data : "", sqlite3_column_bytes(stmt, 0));
            }
        }
        sqlite3_finalize(stmt);
    }
    // Close runs even when opening failed, since SQLite may still hand back a handle that must be
    // released; finalize and close both accept null.
    sqlite3_close(db);
    return values;
}

}  // namespace

// ---- Accounts ------------------------------------------------------------

TEST(DevServerAccounts, RegisterLoginChangePasswordAndLoginAgain) {
    Realm realm;
    realm.start();
    // A registration line is regedit, name, MD5 hex of the password and a digit field; the digit
    // field may also be empty, as later tests send it.
    EXPECT_EQ(realm.command("regedit|alice_1|" + kPw1 + "|12345"), "success");

    const std::string first = realm.login("alice_1", kPw1);
    ASSERT_TRUE(first.starts_with("0|")) << first;
    EXPECT_TRUE(is_session_token(first.substr(2))) << first;
    // 66 is "0|" plus the 64-character token; a policy token would add a third field.
    EXPECT_EQ(first.size(), 66u) << "no policy unless configured";

    EXPECT_EQ(realm.command("repasswd|alice_1|" + kPw1 + "|" + kPw2), "success");
    EXPECT_EQ(realm.login("alice_1", kPw1), "wrong_credentials");
    const std::string second = realm.login("alice_1", kPw2);
    ASSERT_TRUE(second.starts_with("0|")) << second;
    EXPECT_NE(token_of(first), token_of(second));

    // Each login is on record with the machine identity and the token handed out.
    realm.server->stop();
    EXPECT_TRUE(realm.logs.contains_substring("login: user=alice_1"));
    for (const auto& record : realm.logs.records()) {
        // No log message may contain either password hash or either session token.
        for (const std::string& secret : {kPw1, kPw2, token_of(first), token_of(second)}) {
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
        }
    }
    // The logins table keeps one row per login with the token handed out, in id order, and the
    // machine identity sent with each.
    EXPECT_EQ(query_column(realm.options.database, "SELECT token FROM logins ORDER BY id"),
              (std::vector{token_of(first), token_of(second)}));
    EXPECT_EQ(query_column(realm.options.database, "SELECT DISTINCT mac FROM logins"),
              (std::vector<std::string>{"AA-BB-CC-DD-EE-FF"}));
}

// Names take 4 to 32 ASCII letters, digits or underscores, so abc, 33 letters, a hyphen or an
// accented letter are refused. Passwords, new ones included, must be 32 lowercase hex digits, and
// a non-empty digit field 5 to 12 digits. Names clash regardless of case, and a wrong field count
// or unknown verb answers invalid_command.
TEST(DevServerAccounts, RefusalsAnswerTheirErrorKeys) {
    Realm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|alice_1|" + kPw1 + "|"), "success");

    // 31 lowercase hex digits plus a capital A: the right length in the wrong case.
    const std::string upper_md5 = crypto::md5_hex("x").substr(0, 31) + "A";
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
    // All cases run against one realm. The user_exists rows depend on the account registered
    // above, and the last two rows register fresh names at the edges of the rules.
    for (const auto& c : cases) EXPECT_EQ(realm.command(c.command), c.reply) << c.command;

    // None of the refusals touched the account.
    EXPECT_TRUE(realm.login("alice_1", kPw1).starts_with("0|"));
}

TEST(DevServerAccounts, BanIsRevealedOnlyToTheRightPasswordAndCanBeLifted) {
    Realm realm;
    realm.start();
    // The operator works on the same file through a second connection while the server runs.
    auto admin = UserStore::open(realm.options.database, 2);
    // A second UserStore on the same file works beside the running server. add_user takes the
    // plain password, and clients log in with its MD5 hex.
    ASSERT_TRUE(admin.has_value()) << admin.error();
    ASSERT_TRUE(admin->add_user("carol_3", "hunter2").has_value());
    const std::string pw = crypto::md5_hex("hunter2");
    ASSERT_TRUE(realm.login("carol_3", pw).starts_with("0|"));

    ASSERT_TRUE(admin->set_banned("carol_3", true).has_value());
    // The ban is revealed only to a caller holding the right password; a wrong one still gets
    // wrong_credentials. A password change by a banned account gets the ban reply too.
    EXPECT_EQ(realm.login("carol_3", pw), "account_banned");
    EXPECT_EQ(realm.login("carol_3", kPw1), "wrong_credentials");
    EXPECT_EQ(realm.command("repasswd|carol_3|" + pw + "|" + kPw2), "account_banned");

    // Resetting the password keeps the ban; lifting it lets the new password in.
    ASSERT_TRUE(admin->add_user("carol_3", "new secret").has_value());
    EXPECT_EQ(realm.login("carol_3", crypto::md5_hex("new secret")), "account_banned");
    ASSERT_TRUE(admin->set_banned("carol_3", false).has_value());
    EXPECT_TRUE(realm.login("carol_3", crypto::md5_hex("new secret")).starts_with("0|"));
    // The old password no longer works after the reset.
    EXPECT_EQ(realm.login("carol_3", pw), "wrong_credentials");

    // set_banned on an unknown name fails, and add_user refuses the two-letter name, as the
    // server's name rule does.
    EXPECT_FALSE(admin->set_banned("nobody_here", true).has_value());
    EXPECT_FALSE(admin->add_user("no", "pw").has_value());
}

TEST(DevServerAccounts, ClosedRegistrationRefusesEveryRegistrationButNotLogins) {
    Realm realm;
    realm.options.registration_open = false;
    realm.start();
    auto admin = UserStore::open(realm.options.database, 2);
    ASSERT_TRUE(admin.has_value());
    ASSERT_TRUE(admin->add_user("dave_4", "pw").has_value());

    // With registration closed, every regedit answers registration_closed before its fields are
    // checked, so malformed fields and an existing name get the same reply. Accounts added through
    // UserStore still log in.
    EXPECT_EQ(realm.command("regedit|erin_5|" + kPw1 + "|"), "registration_closed");
    EXPECT_EQ(realm.command("regedit|x|bad|bad"), "registration_closed");
    EXPECT_EQ(realm.command("regedit|dave_4|" + kPw1 + "|"), "registration_closed");
    EXPECT_EQ(realm.login("erin_5", kPw1), "wrong_credentials");
    EXPECT_TRUE(realm.login("dave_4", crypto::md5_hex("pw")).starts_with("0|"));
}

TEST(DevServerAccounts, SimultaneousRegistrationsOfOneNameHaveOneWinner) {
    Realm realm;
    realm.start();
    std::vector<std::string> replies(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            // Eight threads post the same registration at once. Leaving the block destroys the
            // jthreads, which joins them before the replies are counted.
            threads.emplace_back([&, i] { replies[i] = realm.command("regedit|racer_1|" + kPw1 + "|"); });
        }
    }
    // Exactly one success and seven user_exists, so no racing request ends in some other reply.
    EXPECT_EQ(std::ranges::count(replies, "success"), 1);
    EXPECT_EQ(std::ranges::count(replies, "user_exists"), 7);
}

TEST(DevServerAccounts, PasswordsAreStoredOnlyAsSaltedHashes) {
    Realm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|frank_6|" + kPw1 + "|"), "success");
    ASSERT_EQ(realm.command("regedit|grace_7|" + kPw1 + "|"), "success");
    realm.server->stop();

    const auto salts = query_column(realm.options.database, "SELECT salt FROM users");
    const auto hashes = query_column(realm.options.database, "SELECT hash FROM users");
    ASSERT_EQ(salts.size(), 2u);
    ASSERT_EQ(hashes.size(), 2u);
    // Salts are 16 bytes and differ between the two accounts, so the same password stored twice
    // gives different hashes.
    EXPECT_EQ(salts[0].size(), 16u);
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_NE(hashes[0], hashes[1]) << "same password, different salt";
    // The whole file is searched for the MD5 text the client sent, which must not be stored as it
    // is.
    const std::string file = qor::testing::read_text(realm.options.database);
    EXPECT_EQ(file.find(kPw1), std::string::npos);
}

TEST(DevServerAccounts, DatabaseSurvivesRestartEvenWithAnotherHashCost) {
    Realm realm;
    realm.start();
    ASSERT_EQ(realm.command("regedit|heidi_8|" + kPw1 + "|"), "success");
    realm.server->stop();
    EXPECT_FALSE(realm.server->running());

    realm.options.pbkdf2_iterations = 7;  // older hashes keep their own count
    realm.start();
    EXPECT_TRUE(realm.login("heidi_8", kPw1).starts_with("0|"));
    // The account survives the restart: its name is still taken, and the password change works
    // under the new cost.
    EXPECT_EQ(realm.command("regedit|heidi_8|" + kPw2 + "|"), "user_exists");
    EXPECT_EQ(realm.command("repasswd|heidi_8|" + kPw1 + "|" + kPw2), "success");
    realm.server->stop();

    realm.start();
    // A third start reads the hash written under the count of 7.
    EXPECT_TRUE(realm.login("heidi_8", kPw2).starts_with("0|"));
}

// ---- Policy and server address ------------------------------------------

TEST(DevServerPolicy, ModeDecidesWhereTheTokenIsHandedOut) {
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
    // None gives no token, Http serves it at /api/v1/policy, InLogin appends it to the login
    // reply, and Both does both. Where the route is off it answers 404.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Realm realm;
        realm.options.policy = c.mode;
        realm.start();
        auto res = realm.client().Get("/api/v1/policy");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.over_http ? 200 : 404);
        // A token holds a dot between payload and signature, so a dot in the body shows that a
        // token was served.
        EXPECT_EQ(res->body.find('.') != std::string::npos, c.over_http) << res->body;

        ASSERT_EQ(realm.command("regedit|ivan_9|" + kPw1 + "|"), "success");
        const std::string reply = realm.login("ivan_9", kPw1);
        ASSERT_TRUE(reply.starts_with("0|")) << reply;
        // A bar after index 2 means a third field follows the session token. It must sit at 66,
        // right after "0|" and the 64-character token.
        const auto policy_bar = reply.find('|', 2);
        EXPECT_EQ(policy_bar != std::string::npos, c.in_login) << reply;
        if (c.in_login) {
            EXPECT_EQ(policy_bar, 66u);
            EXPECT_NE(reply.find('.', policy_bar), std::string::npos);
        }
    }
}

// A token is base64url of a JSON payload, a dot, then base64url of HMAC-SHA256 over the encoded
// payload text, keyed with the policy secret. The payload holds v 1, the chosen force_fixonly and
// plugin hashes, and exp one hour ahead. The login token and the one served over HTTP are checked
// alike.
TEST(DevServerPolicy, TokenCarriesTheChosenValuesAndIsSignedWithTheSecret) {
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
        Realm realm;
        realm.options.policy = PolicyMode::Both;
        realm.options.force_fixonly = c.force_fixonly;
        realm.options.allowed_plugin_hashes = c.hashes;
        realm.options.policy_secret = c.secret;
        realm.start();
        // With no secret configured, the server's generated secret is the key the signature must
        // verify against.
        const std::string secret = c.secret.empty() ? realm.server->policy_secret() : c.secret;
        EXPECT_FALSE(secret.empty());
        ASSERT_EQ(realm.command("regedit|judy_10|" + kPw1 + "|"), "success");
        const std::string login = realm.login("judy_10", kPw1);
        auto fetched = realm.client().Get("/api/v1/policy");
        ASSERT_TRUE(fetched);
        // More than 67 characters means something follows "0|", the 64-character token and a bar;
        // substr(67) takes that policy token.
        ASSERT_GT(login.size(), 67u);

        for (const std::string& token : {login.substr(67), fetched->body}) {
            SCOPED_TRACE(token);
            const auto dot = token.find('.');
            ASSERT_NE(dot, std::string::npos);
            const std::string payload_part = token.substr(0, dot);
            const auto signature = crypto::hmac_sha256(crypto::as_bytes(secret), crypto::as_bytes(payload_part));
            EXPECT_EQ(token.substr(dot + 1), crypto::base64url_encode(signature));

            // The payload part decodes from base64url to the JSON text that is parsed next.
            auto payload = crypto::base64url_decode(payload_part);
            ASSERT_TRUE(payload.has_value()) << payload.error();
            const auto json = nlohmann::json::parse(payload->begin(), payload->end());
            EXPECT_EQ(json.at("v"), 1);
            EXPECT_EQ(json.at("force_fixonly"), c.force_fixonly);
            EXPECT_EQ(json.at("allowed_plugin_hashes").get<std::vector<std::string>>(), c.hashes);
            const auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            // exp must be within ten seconds of one hour from now, counted in Unix seconds.
            EXPECT_NEAR(json.at("exp").get<double>(), static_cast<double>(now + 3600), 10.0);
        }
    }
}

TEST(DevServerPolicy, GeneratedSecretsDifferBetweenServers) {
    // Neither server is started; each constructor alone must produce a generated secret, and the
    // two must differ.
    EXPECT_NE(GameServer(ServerOptions{}).policy_secret(), GameServer(ServerOptions{}).policy_secret());
}

TEST(DevServerGameServerIp, AnswersTheConfiguredTextOr404) {
    const struct {
        std::optional<std::string> ip;
        int status;
        std::string body;
    } cases[] = {{std::nullopt, 404, ""}, {"10.0.0.7", 200, "10.0.0.7"}, {"fe80::1", 200, "fe80::1"}};
    for (const auto& c : cases) {
        Realm realm;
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
    Realm realm;
    realm.start();
    const std::string valid = seal_command(kKey, "login|alice_1|" + kPw1 + "|AA");
    // Each body fails before a command runs: it is not base64, it is base64 with a trailing
    // newline, it is sealed under another key, or it is too short for an envelope. Each must
    // answer 400 with a non-empty plain-text reason.
    const std::string cases[] = {
        "",
        "not base64 at all",
        valid + "\n",                                               // strict decoder: no trailing line break
        seal_command(key_of(99), "login|alice_1|" + kPw1 + "|AA"),  // another key
        crypto::base64_encode(std::vector<std::uint8_t>(11, 0)),    // shorter than a nonce
        crypto::base64_encode(std::vector<std::uint8_t>(27, 0)),    // nonce but no whole tag
    };
    auto client = realm.client();
    for (const auto& body : cases) {
        auto res = client.Post("/api/v1/auth", body, "application/octet-stream");
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_FALSE(res->body.empty());
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
    }
    // The unaltered body opens with 200 and a binary reply type, so the refusals above come from
    // the changes made to it.
    auto ok = client.Post("/api/v1/auth", valid, "application/octet-stream");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/octet-stream");
}

TEST(DevServerFaults, Status500AnswersEveryEndpointWith500) {
    Realm realm;
    realm.options.fault = FaultMode::Status500;
    realm.options.policy = PolicyMode::Both;
    realm.options.game_server_ip = "10.0.0.7";
    realm.start();
    auto client = realm.client();
    // With Status500, every route answers 500: the sealed registration, the policy that Both would
    // serve and the configured address.
    auto auth =
        client.Post("/api/v1/auth", seal_command(kKey, "regedit|kim_11|" + kPw1 + "|"), "application/octet-stream");
    auto policy = client.Get("/api/v1/policy");
    auto ip = client.Get("/api/v1/game-server-ip");
    for (const auto* res : {&auth, &policy, &ip}) {
        ASSERT_TRUE(*res);
        EXPECT_EQ((*res)->status, 500);
    }
}

TEST(DevServerFaults, GarbageAndWrongKeyCorruptOnlyTheAuthReply) {
    // Both faults keep status 200 and touch only the auth reply body. Garbage makes it fail base64
    // decoding, and WrongKey seals it under another key. The policy route still answers normally.
    for (FaultMode fault : {FaultMode::Garbage, FaultMode::WrongKey}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Realm realm;
        realm.options.fault = fault;
        realm.options.policy = PolicyMode::Http;
        realm.start();
        auto client = realm.client();
        auto res = client.Post("/api/v1/auth", seal_command(kKey, "regedit|liam_12|" + kPw1 + "|"),
                               "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const auto body = crypto::base64_decode(res->body);
        if (fault == FaultMode::Garbage) {
            EXPECT_FALSE(body.has_value()) << res->body;
        } else {
            ASSERT_TRUE(body.has_value());
            // Under the realm key the reply fails authentication with kAeadFailure.
            EXPECT_EQ(crypto::open_envelope(crypto::Aes256Gcm(kKey), *body).error(), crypto::kAeadFailure);
            Key other = kKey;
            // XOR with 0xFF inverts each byte of kKey; the reply opens under that key and reads
            // success.
            for (auto& b : other) b ^= 0xFF;
            EXPECT_EQ(open_reply(other, res->body).value_or("<unopened>"), "success");
        }
        auto policy = client.Get("/api/v1/policy");
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->status, 200);

        // The command itself ran: the account exists once the fault is lifted.
        realm.server->stop();
        // Restarting on the same database without the fault shows the registration was stored even
        // though its reply was corrupted.
        realm.options.fault = FaultMode::None;
        realm.start();
        EXPECT_TRUE(realm.login("liam_12", kPw1).starts_with("0|"));
    }
}

// ---- TLS and lifecycle -----------------------------------------------------

TEST(DevServerTls, ServesHttpsThatVerifiesAgainstTheTestCa) {
    Realm realm;
    // Creates a test CA and a server certificate with its key under the realm's directory; tls_ca
    // makes client() trust that CA.
    const auto tls = qor::testing::make_test_tls(realm.dir.path());
    realm.options.tls_cert = tls.server_cert;
    realm.options.tls_key = tls.server_key;
    realm.options.game_server_ip = "10.1.2.3";
    realm.tls_ca = tls.ca_cert;
    realm.start();

    EXPECT_EQ(realm.command("regedit|mia_13|" + kPw1 + "|"), "success");
    EXPECT_TRUE(realm.login("mia_13", kPw1).starts_with("0|"));
    // Both the address and the name localhost must pass verification against the test CA, so the
    // certificate has to cover both.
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
    const auto other = qor::testing::make_test_tls(realm.dir / "other");
    httplib::Client untrusting(realm.base_url());
    untrusting.enable_server_certificate_verification(true);
    untrusting.set_ca_cert_path(other.ca_cert.string());
    auto refused = untrusting.Get("/api/v1/game-server-ip");
    // A client trusting only a second CA fails with SSLServerVerification rather than with a
    // transport error.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
    httplib::Client plain("http://127.0.0.1:" + std::to_string(realm.port));
    plain.set_read_timeout(2);
    auto res = plain.Get("/api/v1/game-server-ip");
    // Plain HTTP against the TLS port must not get a 200; either no reply or an error status
    // passes.
    EXPECT_FALSE(res && res->status == 200);
}

TEST(DevServerLifecycle, StartFailuresAreReportedAndLeaveNothingRunning) {
    Realm realm;
    realm.start();
    // A second start on a running server fails.
    EXPECT_FALSE(realm.server->start().has_value()) << "already running";

    ServerOptions base = realm.options;
    // Failing cases start from the running realm's options with their own database file; the port
    // case reuses the realm's port, which is taken.
    base.database = realm.dir / "other.db";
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
             // One junk file serves as both certificate and key, so the start fails on its content
             // rather than on a missing key or file.
             o.tls_cert = o.tls_key = realm.dir / "junk.pem";
         }},
    };
    for (const auto& c : cases) {
        ServerOptions options = base;
        c.change(options);
        GameServer server(options);
        auto started = server.start();
        // Each failure is reported through start()'s result and leaves running() false, while the
        // first realm keeps running throughout.
        EXPECT_FALSE(started.has_value()) << c.what;
        EXPECT_FALSE(server.running()) << c.what;
    }
    EXPECT_TRUE(realm.server->running());
}

TEST(DevServerLifecycle, StopIsPromptWithAnIdleConnectionOpen) {
    Realm realm;
    realm.start();
    auto client = realm.client();
    // Keep-alive leaves an idle connection open after the request. stop() must still return within
    // 700 ms, and afterwards new requests fail.
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/api/v1/policy"));

    const auto before = std::chrono::steady_clock::now();
    realm.server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(700));
    EXPECT_FALSE(realm.server->running());
    EXPECT_FALSE(realm.client().Get("/api/v1/policy"));
}

// ---- Command line ----------------------------------------------------------

TEST(DevServerCommandLine, ReadsEveryOption) {
    const std::string digest(64, 'C');
    const std::string key_hex(64, 'a');
    // Values come either as the next argument or after =, as --port=5505 shows; --force-fixonly
    // takes none.
    const std::vector<std::string_view> args = {"--host",
                                                "127.0.0.2",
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
    auto cl = parse_command_line(args);
    ASSERT_TRUE(cl.has_value()) << cl.error();
    const auto& s = cl->server;
    EXPECT_EQ(s.host, "127.0.0.2");
    EXPECT_EQ(s.port, 5505);
    Key all_aa;
    all_aa.fill(0xAA);
    // 64 'a' digits parse to 32 bytes of 0xAA.
    EXPECT_EQ(s.key, all_aa);
    EXPECT_EQ(s.database, "/tmp/realm.db");
    EXPECT_EQ(s.tls_cert, std::filesystem::path("c.pem"));
    EXPECT_EQ(s.tls_key, std::filesystem::path("k.pem"));
    EXPECT_FALSE(s.registration_open);
    EXPECT_EQ(s.policy, PolicyMode::InLogin);
    EXPECT_TRUE(s.force_fixonly);
    // Plugin digests are kept in lowercase: 64 'C' becomes 64 'c'.
    EXPECT_EQ(s.allowed_plugin_hashes, std::vector<std::string>{std::string(64, 'c')});
    EXPECT_EQ(s.policy_secret, "s3");
    EXPECT_EQ(s.game_server_ip, "10.0.0.9");
    EXPECT_EQ(s.fault, FaultMode::WrongKey);
    EXPECT_EQ(s.pbkdf2_iterations, 1000);
    // Account changes keep their command-line order: the add, then the ban, then the unban.
    ASSERT_EQ(cl->account_changes.size(), 3u);
    EXPECT_EQ(cl->account_changes[0].name, "nina_14");
    // The name ends at the first colon; the rest, colons included, is the password.
    EXPECT_EQ(cl->account_changes[0].password, "pa:ss");
    EXPECT_EQ(cl->account_changes[1].kind, AccountChange::Kind::Ban);
    EXPECT_EQ(cl->account_changes[2].kind, AccountChange::Kind::Unban);
}

TEST(DevServerCommandLine, DefaultsAndRefusals) {
    auto defaults = parse_command_line({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->server.host, "127.0.0.1");
    EXPECT_EQ(defaults->server.port, 0);
    EXPECT_EQ(defaults->server.policy, PolicyMode::None);
    EXPECT_TRUE(defaults->server.registration_open);
    EXPECT_NE(defaults->server.key, Key{}) << "the build's channel key";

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
        {{"--pbkdf2-iterations", "0"}, "count"},
        {{"--force-fixonly=yes"}, "takes no value"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"--verbose", "1"}, "unknown option --verbose"},
    };
    // Each refusal's error must contain the listed text. The cases are a port out of range or not
    // numeric, a flag missing its value, a short key, an unknown choice, a digest that is not
    // SHA-256 hex, an add-user without a colon, a zero count, a value given to a bare flag, and an
    // unknown option with or without a value.
    for (const auto& c : refused) {
        auto cl = parse_command_line(c.args);
        ASSERT_FALSE(cl.has_value()) << c.args[0];
        EXPECT_NE(cl.error().find(c.message_part), std::string::npos) << cl.error();
    }
    // A refused key is described without being echoed.
    const std::string secret_key = std::string(63, 'a') + "g";
    const std::vector<std::string_view> bad_key = {"--key", secret_key};
    auto cl = parse_command_line(bad_key);
    ASSERT_FALSE(cl.has_value());
    // 63 valid digits and one g: the whole 64-character value must not appear in the error.
    EXPECT_EQ(cl.error().find(secret_key), std::string::npos);
}

// The launcher's own request channel and account calls against the
// reference game server, over plain HTTP and over HTTPS with a test CA.
#include <gtest/gtest.h>

#include "account/server_errors.hpp"
#include "crypto/digest.hpp"
#include "game/policy.hpp"
#include "game_server.hpp"
#include "network/account.hpp"
#include "support/realm.hpp"
#include "test_support.hpp"
#include "user_store.hpp"

using namespace qor;
using namespace qor::network;
using qor::testing::Realm;

namespace {

// The parameter picks the scheme: false runs over plain HTTP, true over HTTPS, as the instance
// names at the end show.
class SignInOverBothSchemes : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(SignInOverBothSchemes, RegisterLoginChangePasswordAndRefusals) {
    Realm realm(GetParam(), [](devserver::ServerOptions& o) {
        o.policy = devserver::PolicyMode::Http;
        o.game_server_ip = "10.20.30.40";
    });
    const ApiClient client = realm.client();
    // Accounts are registered and signed in with the MD5 hex digest of the password, here taken
    // from input that is not ASCII.
    const std::string pw = crypto::md5_hex("s3cret pässword");

    auto registered = register_account(client, "player_one", pw, std::nullopt);
    ASSERT_TRUE(registered) << registered.error().display();
    EXPECT_EQ(*registered, (AccountReply{true, ""}));
    // A second registration of the same name is refused with user_exists, even though it supplies
    // a qq.
    EXPECT_EQ(register_account(client, "player_one", pw, "123456")->error_key, "user_exists");
    EXPECT_EQ(register_account(client, "p1", pw, std::nullopt)->error_key, "invalid_username");
    // A qq containing letters is refused with invalid_qq.
    EXPECT_EQ(register_account(client, "player_two", pw, "12ab")->error_key, "invalid_qq");

    LoginRequest request{realm.url, "player_one", pw, "AA-BB-CC-DD-EE-FF", true, true};
    auto signed_in = run_login(client, request);
    ASSERT_TRUE(signed_in.outcome) << signed_in.outcome.error().display();
    EXPECT_TRUE(signed_in.outcome->success);
    // The session token is 64 characters long, and the game server address configured for the
    // realm comes back with the sign-in.
    EXPECT_EQ(signed_in.outcome->token.size(), 64u);
    EXPECT_EQ(signed_in.game_server_ip, "10.20.30.40");
    ASSERT_TRUE(signed_in.policy_token);
    EXPECT_TRUE(game::decode_policy_token(*signed_in.policy_token).has_value());

    // A wrong password is not a failed call: the call succeeds, and the server's reply carries the
    // error key.
    auto wrong = login(client, "player_one", crypto::md5_hex("guess"), "AA-BB-CC-DD-EE-FF");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->reply, "wrong_credentials");
    EXPECT_EQ(account::server_error_text(wrong->reply), texts::Text::WrongCredentials);

    const std::string new_pw = crypto::md5_hex("n3w");
    // Changing the password with a wrong old one is refused. After a real change, only the new
    // digest signs in.
    EXPECT_EQ(change_password(client, "player_one", crypto::md5_hex("guess"), new_pw)->error_key, "wrong_credentials");
    EXPECT_TRUE(change_password(client, "player_one", pw, new_pw)->success);
    EXPECT_FALSE(login(client, "player_one", pw, "m")->success);
    EXPECT_TRUE(login(client, "player_one", new_pw, "m")->success);
}

// Names the two instances Http and Https instead of using the raw bool values.
INSTANTIATE_TEST_SUITE_P(Schemes, SignInOverBothSchemes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// With registration closed and the account marked as banned, each refusal arrives as its key and
// maps to its own text.
TEST(SignInIntegration, BannedAccountsAndClosedRegistration) {
    Realm realm(false, [](devserver::ServerOptions& o) { o.registration_open = false; });
    realm.add_user("veteran", "old-password");
    ASSERT_TRUE(realm.store().set_banned("veteran", true));
    const ApiClient client = realm.client();
    EXPECT_EQ(register_account(client, "newcomer", crypto::md5_hex("x"), std::nullopt)->error_key,
              "registration_closed");
    auto banned = login(client, "veteran", crypto::md5_hex("old-password"), "m");
    ASSERT_TRUE(banned);
    EXPECT_EQ(banned->reply, "account_banned");
    EXPECT_EQ(account::server_error_text(banned->reply), texts::Text::AccountBanned);
}

// With PolicyMode::Both, the policy carried in the login reply is the one kept as policy_token.
// Its decoded form shows force_fixonly, and no game server address is returned because none is
// configured.
TEST(SignInIntegration, PolicyInTheReplyWinsOverTheFetchedOne) {
    Realm realm(false, [](devserver::ServerOptions& o) {
        o.policy = devserver::PolicyMode::Both;
        o.force_fixonly = true;
    });
    const ApiClient client = realm.client();
    ASSERT_TRUE(register_account(client, "policy_user", crypto::md5_hex("pw"), std::nullopt)->success);
    LoginRequest request{realm.url, "policy_user", crypto::md5_hex("pw"), "m", false, false};
    auto result = run_login(client, request);
    ASSERT_TRUE(result.outcome);
    ASSERT_TRUE(result.outcome->policy);
    EXPECT_EQ(result.policy_token, result.outcome->policy);
    auto decoded = game::decode_policy_token(*result.policy_token);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->force_fixonly);
    EXPECT_FALSE(result.game_server_ip.has_value());
}

// A client that trusts only the system roots fails to connect to the test-CA server. This is
// reported as a transport error of kind Connect, not as a server reply.
TEST(SignInIntegration, HttpsWithoutTheTestCaIsRefused) {
    Realm realm(true);
    auto untrusting = ApiClient::create(realm.url, realm.options.key);  // system roots only
    auto reply = untrusting->send_encrypted("login|a|b|c");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, CallError::Kind::Transport);
    EXPECT_EQ(reply.error().transport, HttpError::Kind::Connect);
    EXPECT_TRUE(reply.error().display().starts_with("error sending request for url")) << reply.error().display();
}

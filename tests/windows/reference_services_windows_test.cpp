// The HTTP layer on Windows (libcurl with Schannel) against the reference
// server the runner starts on the Linux side: account calls over HTTP and
// HTTPS, TLS refusal without the realm's CA, a streamed download checked by
// SHA-256, a resumed one, and a connection cut mid-body.

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "crypto/digest.hpp"
#include "network/account.hpp"
#include "network/api_client.hpp"
#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "windows_support.hpp"

using namespace qor::testing;
using namespace qor::network;

namespace {

// What the runner (tools/windows/wine_tests.sh) started and prepared.
struct ReferenceServices {
    std::string http_url = from_runner("QOR_TEST_REALM_URL");
    // https://localhost:<port>, pinned to 127.0.0.1: curl's Schannel back end
    // matches a custom CA's certificates against DNS names only.
    std::string https_url = from_runner("QOR_TEST_REALM_TLS_URL");
    std::filesystem::path ca_file = from_runner("QOR_TEST_REALM_CA");
    std::filesystem::path other_ca_file = from_runner("QOR_TEST_OTHER_CA");
    std::string user = from_runner("QOR_TEST_REALM_USER");
    std::string password = from_runner("QOR_TEST_REALM_PASSWORD");
    qor::config::AesKey key = [] {
        auto key = qor::config::parse_aes_key(from_runner("QOR_TEST_REALM_KEY"));
        if (!key) throw std::runtime_error(key.error());
        return *key;
    }();
    // A published file, and the same file through an address that cuts every body.
    std::string blob_url = from_runner("QOR_TEST_BLOB_URL");
    std::string cut_blob_url = from_runner("QOR_TEST_CUT_BLOB_URL");
    std::string blob_sha256 = from_runner("QOR_TEST_BLOB_SHA256");
    std::uint64_t blob_size = std::stoull(from_runner("QOR_TEST_BLOB_SIZE"));

    HttpOptions trusting(const std::filesystem::path& ca) const {
        HttpOptions http;
        http.ca_file = ca;
        const std::string host_port = https_url.substr(https_url.find("//") + 2);
        http.pinned_addresses = {host_port + ":127.0.0.1"};
        return http;
    }

    ApiClient client(const std::string& url, HttpOptions http = {}) const {
        auto made = ApiClient::create(url, key, std::move(http));
        if (!made) throw std::runtime_error(made.error());
        return std::move(*made);
    }
};

}  // namespace

TEST(ReferenceServices, SignsInOverHttpAndHttpsAndRefusesAWrongPassword) {
    const ReferenceServices realm;
    for (const auto& [name, client] : {std::pair{"http", realm.client(realm.http_url)},
                                      std::pair{"https", realm.client(realm.https_url, realm.trusting(realm.ca_file))}}) {
        SCOPED_TRACE(name);
        const auto good = login(client, realm.user, qor::crypto::md5_hex(realm.password), "AA-BB-CC-DD-EE-FF");
        ASSERT_TRUE(good.has_value()) << good.error().display();
        EXPECT_TRUE(good->success) << good->reply;
        EXPECT_EQ(good->token.size(), 64u);
        const auto bad = login(client, realm.user, qor::crypto::md5_hex("not the password"), "AA-BB-CC-DD-EE-FF");
        ASSERT_TRUE(bad.has_value()) << bad.error().display();
        EXPECT_FALSE(bad->success);
        EXPECT_EQ(bad->reply, "wrong_credentials");
        const auto policy = fetch_policy_token(client);
        ASSERT_TRUE(policy.has_value()) << policy.error().display();
        EXPECT_TRUE(policy->has_value() && (*policy)->find('.') != std::string::npos);
        const auto address = fetch_game_server_ip(client);
        ASSERT_TRUE(address.has_value()) << address.error().display();
        EXPECT_EQ(address->value_or(""), "127.0.0.1");
    }
}

// Schannel checks the chain against the given CA alone. (Wine's Schannel
// leaves the system-store check to the caller, so a realm whose CA nobody
// trusts would be accepted under Wine without a CA file; Windows refuses it.)
TEST(ReferenceServices, HttpsUnderAnotherCaIsRefused) {
    const ReferenceServices realm;
    const auto client = HttpClient::create(realm.trusting(realm.other_ca_file));
    ASSERT_TRUE(client.has_value());
    const auto reply = client->get(realm.https_url + "/api/v1/policy");
    ASSERT_FALSE(reply.has_value()) << "status " << reply->status;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Connect) << reply.error().message;
}

TEST(ReferenceServices, DownloadsAFileCheckedAsItArrivesAndResumesAPartialOne) {
    const ReferenceServices realm;
    const TempDir dir;
    const auto client = HttpClient::create({});
    ASSERT_TRUE(client.has_value());

    FileSink whole(dir / "whole.bin");
    Sha256Check digest(realm.blob_sha256);
    std::uint64_t reported = 0;
    const auto fetched = client->send({.url = realm.blob_url},
                                      {&whole, {&digest}, [&](std::size_t n) { reported += n; }});
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(reported, realm.blob_size);
    EXPECT_EQ(std::filesystem::file_size(dir / "whole.bin"), realm.blob_size);

    // Keep the first third, ask for the rest.
    const std::string bytes = read_text(dir / "whole.bin");
    const std::uint64_t kept = realm.blob_size / 3;
    write_text(dir / "part.bin", bytes.substr(0, kept));
    ResumingFileSink rest(dir / "part.bin", kept);
    Sha256Check resumed_digest(realm.blob_sha256);
    ASSERT_TRUE(resumed_digest.absorb_existing(dir / "part.bin", kept).has_value());
    const auto resumed =
        client->send({.url = realm.blob_url, .range = std::pair{kept, std::optional<std::uint64_t>{}}},
                     {&rest, {&resumed_digest}, {}});
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
    EXPECT_EQ(resumed->status, 206);
    EXPECT_TRUE(rest.continued());
    EXPECT_EQ(read_text(dir / "part.bin"), bytes);

    FileSink wrong(dir / "wrong.bin");
    Sha256Check wrong_digest(std::string(64, '0'));
    const auto refused = client->send({.url = realm.blob_url}, {&wrong, {&wrong_digest}, {}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpError::Kind::CheckFailed);
}

TEST(ReferenceServices, ABodyCutShortIsAStreamError) {
    const ReferenceServices realm;
    const TempDir dir;
    const auto client = HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    FileSink sink(dir / "cut.bin");
    SizeCheck size(realm.blob_size, realm.blob_size);
    const auto cut = client->send({.url = realm.cut_blob_url}, {&sink, {&size}, {}});
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().kind == HttpError::Kind::Stream || cut.error().kind == HttpError::Kind::CheckFailed)
        << cut.error().message;
    EXPECT_LT(std::filesystem::file_size(dir / "cut.bin"), realm.blob_size);
}

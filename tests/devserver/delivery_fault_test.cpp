// The content side: one HTTPS server on 127.0.0.1-4 sharing a port, reached
// the way the launcher reaches edge nodes (its own HTTP client, the URL's
// host kept at 127.0.0.1, the connection pinned to another address), and
// each deliberate fault chosen for the address a connection arrives on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devserver/published_folder.hpp"
#include "devserver/dev_server_realm.hpp"
#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "support/test_tls.hpp"

using namespace qor;
using namespace std::chrono_literals;
using qor::testing::PublishedFolder;
using qor::testing::DevServerRealm;

namespace {

// Most cases fetch this package; the Content-Range expectations show it is 300000 bytes long.
constexpr const char* kPackagePath = "/client/packages/core.zip";

// Extends the dev-server fixture with a published folder inside its temporary directory and HTTPS
// on four loopback addresses.
struct ContentRealm : DevServerRealm {
    // The folder's package and patch bytes are what the checks compare bodies against.
    PublishedFolder folder{dir / "pub"};

    ContentRealm() {
        // Test certificates go into the fixture's temporary directory; the CA file is kept so each
        // client trusts the server.
        const auto tls = qor::testing::make_test_tls(dir.path());
        options.tls_cert = tls.server_cert;
        options.tls_key = tls.server_key;
        tls_ca = tls.ca_cert;
        // All four addresses share one port, so only the address a connection arrives on can tell
        // faults apart.
        options.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        options.publish_dir = folder.root;
    }

    // The launcher's HTTP client with its connections pinned to `address`.
    network::HttpClient client_via(const std::string& address, network::HttpOptions o = {}) const {
        o.ca_file = tls_ca;
        o.connect_timeout = 3s;
        // The 10-second total limit applies only when the caller left the total timeout at zero.
        if (o.total_timeout.count() == 0) o.total_timeout = 10s;
        o.pinned_addresses = {fmt::format("127.0.0.1:{}:{}", port, address)};
        auto client = network::HttpClient::create(o);
        // A client that cannot be built throws, so the test stops with the error message.
        if (!client) throw std::runtime_error(client.error());
        return *client;
    }

    // Filters the server's request record by the local address each request arrived on; the record
    // is not cleared here.
    std::vector<devserver::RequestRecord> requests_on(const std::string& address) const {
        std::vector<devserver::RequestRecord> out;
        for (auto& r : server->requests()) {
            if (r.local_address == address) out.push_back(r);
        }
        return out;
    }
};

// What one request brought back: the result and every body byte that arrived.
struct Fetched {
    std::expected<network::HttpResponse, network::HttpError> result;
    std::string body;
    std::chrono::milliseconds elapsed{0};

    // A failed transfer gives 0, so status checks fail plainly instead of reading an error as a
    // response.
    int status() const { return result ? static_cast<int>(result->status) : 0; }
    // Headers are read only from a response; a failed transfer has none.
    std::optional<std::string> header(std::string_view name) const {
        return result ? result->header(name) : std::nullopt;
    }
};

// Keeps every body byte that arrives, also of a transfer that fails later.
struct CollectingSink final : network::BodySink {
    std::string* body;
    explicit CollectingSink(std::string* into) : body(into) {}
    std::expected<void, network::HttpError> begin(const network::HttpResponse&) override { return {}; }
    // Appending each chunk as it arrives keeps the partial body when the transfer later fails.
    std::expected<void, network::HttpError> write(std::string_view chunk) override {
        body->append(chunk);
        return {};
    }
    std::expected<void, network::HttpError> finish() override { return {}; }
};

Fetched fetch(const network::HttpClient& client, const std::string& url, std::string method = "GET",
              std::optional<std::uint64_t> range_from = std::nullopt,
              std::chrono::milliseconds stall_limit = std::chrono::milliseconds(0)) {
    network::HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.stall_timeout = stall_limit;
    // The range has a start and no end, which the server receives as "bytes=N-".
    if (range_from) request.range = std::pair(*range_from, std::optional<std::uint64_t>());
    // The placeholder error is always replaced by the result of send below.
    Fetched out{std::unexpected(network::HttpError{network::HttpError::Kind::Setup, ""}), {}, {}};
    CollectingSink sink(&out.body);
    // Only the send is timed, and the rate checks read that time.
    const auto before = std::chrono::steady_clock::now();
    out.result = client.send(request, network::BodyHandling{&sink});
    out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    return out;
}

// The bytes as the corrupting fault sends them: every byte at a multiple of 4096 flipped.
std::string corrupted(std::string bytes) {
    // XOR with 0xFF inverts every bit of the byte. For 300000 bytes the flipped offsets are 0,
    // 4096 up to 299008, which is 74 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += 4096) bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    return bytes;
}

// words is parsed the way --delivery-fault parses it. An empty address puts the fault on every
// address, path is what is fetched, path_prefix limits which paths the fault hits, and check
// judges the result.
struct FaultCase {
    std::string words;  // as --delivery-fault takes them
    std::string address;
    std::string path;
    std::string path_prefix = "";
    std::string method = "GET";
    std::optional<std::uint64_t> range_from = std::nullopt;
    std::function<void(const Fetched&, const ContentRealm&)> check;
};

}  // namespace

TEST(DevServerDeliveryFaults, EveryAddressServesTheSameRoutesOverHttps) {
    ContentRealm realm;
    realm.start();
    for (const std::string address : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        SCOPED_TRACE(address);
        const auto client = realm.client_via(address);
        const Fetched version = fetch(client, realm.base_url() + "/api/v1/client/version");
        ASSERT_TRUE(version.result) << version.result.error().message;
        EXPECT_EQ(nlohmann::json::parse(version.body).at("version"), "1.0.3");
        const Fetched package = fetch(client, realm.base_url() + kPackagePath);
        EXPECT_EQ(package.status(), 200);
        // EXPECT_TRUE on == avoids printing 300000 bytes on a mismatch.
        EXPECT_TRUE(package.body == realm.folder.package);
        const Fetched head = fetch(client, realm.base_url() + "/client/manifest.json", "HEAD");
        EXPECT_EQ(head.status(), 200);
        // The count is 3 for every address because each request is recorded under its own address.
        EXPECT_EQ(realm.requests_on(address).size(), 3u) << "each request is on record under its address";
    }
}

TEST(DevServerDeliveryFaults, EachFaultHitsOnlyItsAddress) {
    const FaultCase cases[] = {
        {"refuse", "127.0.0.2", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_FALSE(f.result);
             // A refused connection never becomes a request, so nothing is recorded for that
             // address.
             EXPECT_TRUE(r.requests_on("127.0.0.2").empty());
         }},
        {"head-403", "127.0.0.3", kPackagePath, "", "HEAD", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 403);
             // This fault answers only HEAD, so a plain GET on the same address still gets the
             // package.
             EXPECT_EQ(fetch(r.client_via("127.0.0.3"), r.base_url() + kPackagePath).status(), 200) << "GET still works";
         }},
        {"status=503", "127.0.0.2", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm&) { EXPECT_EQ(f.status(), 503); }},
        {"status=416", "127.0.0.3", kPackagePath, "", "GET", 1000,
         [](const Fetched& f, const ContentRealm&) {
             EXPECT_EQ(f.status(), 416);
             // The refusal names the full size of the file in its Content-Range.
             EXPECT_EQ(f.header("content-range"), "bytes */300000");
         }},
        {"ignore-range", "127.0.0.4", kPackagePath, "", "GET", 1000,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_TRUE(f.body == r.folder.package) << "the whole file, from its start";
         }},
        {"cut-after=5000", "127.0.0.2", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             ASSERT_FALSE(f.result);
             // Cutting the connection reports a Stream error, and the sink still holds exactly the
             // first 5000 bytes.
             EXPECT_EQ(f.result.error().kind, network::HttpError::Kind::Stream) << f.result.error().message;
             EXPECT_TRUE(f.body == r.folder.package.substr(0, 5000)) << f.body.size() << " bytes";
         }},
        {"stall-after=5000", "127.0.0.3", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             ASSERT_FALSE(f.result);
             // The server goes silent after 5000 bytes, and the 1000 ms stall limit passed to
             // fetch turns that into a Stall error.
             EXPECT_EQ(f.result.error().kind, network::HttpError::Kind::Stall) << f.result.error().message;
             EXPECT_TRUE(f.body == r.folder.package.substr(0, 5000)) << f.body.size() << " bytes";
         }},
        {"rate=100000", "127.0.0.4", "/patches/1.0.1.zip", "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_TRUE(f.body == r.folder.patch_101);
             // At that rate the body takes 700 ms, so the 600 ms bound leaves 100 ms of slack.
             EXPECT_GE(f.elapsed, 600ms) << "70 000 bytes at 100 000 bytes a second";
         }},
        {"corrupt", "127.0.0.2", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 200);
             // The length header stays correct while the bytes are flipped, so only a digest check
             // shows the damage.
             EXPECT_EQ(f.header("content-length"), "300000");
             EXPECT_TRUE(f.body == corrupted(r.folder.package));
             EXPECT_NE(crypto::sha256_hex(f.body), crypto::sha256_hex(r.folder.package));
         }},
        {"corrupt", "127.0.0.2", kPackagePath, "", "GET", 4000,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 206);
             // The flips follow file offsets, not body offsets: from offset 4000 the first flipped
             // byte is file offset 4096, which is body offset 96.
             EXPECT_TRUE(f.body == corrupted(r.folder.package).substr(4000))
                 << "a resumed download is spoiled at the same file offsets";
         }},
        {"chunked", "127.0.0.3", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_FALSE(f.header("content-length").has_value());
             EXPECT_EQ(f.header("transfer-encoding"), "chunked");
             EXPECT_TRUE(f.body == r.folder.package);
         }},
        {"no-length", "127.0.0.4", kPackagePath, "", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_FALSE(f.header("content-length").has_value());
             // With neither header, only the connection closing marks where the body ends.
             EXPECT_FALSE(f.header("transfer-encoding").has_value());
             EXPECT_TRUE(f.body == r.folder.package);
         }},
        // The update service speaks the same vocabulary.
        {"status=500", "", "/api/v1/client/version", "/api/v1/client/version", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm& r) {
             // An empty address with a path prefix spoils that path on every address and nothing
             // else.
             EXPECT_EQ(f.status(), 500);
             EXPECT_EQ(fetch(r.client_via("127.0.0.3"), r.base_url() + "/api/v1/client/integrity").status(), 200)
                 << "other paths are untouched";
         }},
        {"cut-after=10", "127.0.0.2", "/api/v1/client/integrity", "/api/v1/client/integrity", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm&) {
             EXPECT_FALSE(f.result);
             // Ten bytes of the JSON body arrive before the cut, which is exactly this
             // ten-character text.
             EXPECT_EQ(f.body, R"({"fileChec)");
         }},
        {"no-length", "127.0.0.3", "/api/v1/client/version/1.0.0", "/api/v1/client/", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm&) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_FALSE(f.header("content-length").has_value());
             // The fetched path lies under the fault's prefix "/api/v1/client/". Parsing without
             // exceptions means a body that does not parse fails the size check instead of
             // throwing.
             EXPECT_EQ(nlohmann::json::parse(f.body, nullptr, false).size(), 3u);
         }},
        {"stall-after=0", "127.0.0.4", "/api/v1/client/version", "/api/v1", "GET", std::nullopt,
         [](const Fetched& f, const ContentRealm&) {
             ASSERT_FALSE(f.result);
             EXPECT_EQ(f.result.error().kind, network::HttpError::Kind::Stall);
             // With stall-after=0 the server goes silent before any body byte is sent.
             EXPECT_TRUE(f.body.empty());
         }},
        {"rate=4000,chunked", "127.0.0.2", "/api/v1/client/version/1.0.0", "/api/v1/client/version/", "GET",
         std::nullopt,
         [](const Fetched& f, const ContentRealm&) {
             EXPECT_EQ(f.status(), 200);
             EXPECT_EQ(f.header("transfer-encoding"), "chunked");
             // The lower bound is the body's size at 4000 bytes a second, less 100 ms; a 2000-byte
             // body must take at least 400 ms.
             EXPECT_GE(f.elapsed, std::chrono::milliseconds(f.body.size() * 1000 / 4000 - 100)) << "a slow body";
         }},
    };

    ContentRealm realm;
    realm.start();
    // A transfer that stays silent for a second is given up.
    const auto impatient = 1000ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words + " on " + (c.address.empty() ? "every address" : c.address) + " for " + c.path);
        // Each case's words are parsed the same way as the command-line option.
        auto fault = devserver::parse_delivery_fault(c.words);
        ASSERT_TRUE(fault) << fault.error();
        // Clearing faults and the request record gives each case only its own fault, and makes the
        // refuse case's empty-record check hold.
        realm.server->clear_faults();
        realm.server->clear_requests();
        realm.server->set_fault(c.address, *fault, c.path_prefix);

        // A fault on every address is tried through 127.0.0.2.
        const std::string via = c.address.empty() ? "127.0.0.2" : c.address;
        c.check(fetch(realm.client_via(via), realm.base_url() + c.path, c.method, c.range_from, impatient), realm);

        // The plain address is not touched by a fault set on another one.
        if (!c.address.empty()) {
            // Cases with an empty address skip this, because their fault also covers 127.0.0.1.
            const Fetched clean = fetch(realm.client_via("127.0.0.1"), realm.base_url() + c.path);
            EXPECT_EQ(clean.status(), 200);
        }
    }
}

TEST(DevServerDeliveryFaults, AStalledDownloadResumesWithRangeOnceTheFaultIsLifted) {
    ContentRealm realm;
    realm.start();
    const std::string& package = realm.folder.package;
    // The fault stalls the package after 120000 of its 300000 bytes.
    realm.server->set_fault("127.0.0.3", *devserver::parse_delivery_fault("stall-after=120000"));
    const auto client = realm.client_via("127.0.0.3");
    const std::string url = realm.base_url() + kPackagePath;

    // The 1000 ms stall limit turns the silence into a failed transfer that keeps the first 120000
    // bytes.
    const Fetched first = fetch(client, url, "GET", std::nullopt, 1000ms);
    ASSERT_FALSE(first.result);
    ASSERT_EQ(first.body.size(), 120000u);

    realm.server->clear_faults();
    // The resumed request asks from the byte count already held and sets no stall limit.
    const Fetched rest = fetch(client, url, "GET", first.body.size());
    EXPECT_EQ(rest.status(), 206);
    // The range runs from 120000 to the last byte, 299999, of the 300000-byte file.
    EXPECT_EQ(rest.header("content-range"), "bytes 120000-299999/300000");
    // The two parts joined must hash to the same SHA-256 as the published file.
    EXPECT_EQ(crypto::sha256_hex(first.body + rest.body), crypto::sha256_hex(package));

    const auto seen = realm.requests_on("127.0.0.3");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, kPackagePath);
    EXPECT_EQ(seen[0].range, std::nullopt);
    // The stalled request is recorded with status 200, because its headers had already gone out
    // before the body stalled.
    EXPECT_EQ(seen[0].status, 200);
    // The resumed request carries an open-ended range that starts where the first transfer
    // stopped.
    EXPECT_EQ(seen[1].range, "bytes=120000-");
    EXPECT_EQ(seen[1].status, 206);
}

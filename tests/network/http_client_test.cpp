#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/proxy_setting.hpp"
#include "network/failure_words.hpp"
#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "runtime/task_runtime.hpp"
#include "support/loopback_server.hpp"
#include "support/proxy_server.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"

using namespace qor::network;
using qor::testing::BrokenProxy;
using qor::testing::LoopbackServer;
using qor::testing::ProxyServer;
using qor::testing::TempDir;
using namespace std::chrono_literals;

namespace {

struct HttpFixture : ::testing::Test {
    LoopbackServer server;
    std::atomic<bool> release_slow{false};
    std::atomic<bool> slow_entered{false};

    void SetUp() override {
        auto& s = server.http();
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hello " + req.get_header_value("User-Agent"), "text/plain");
        });
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
        });
        s.Get("/host", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Host"), "text/plain");
        });
        s.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0123456789abcdef", "application/octet-stream");  // httplib serves ranges itself
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            slow_entered = true;
            for (int i = 0; i < 200 && !release_slow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            res.set_content("late", "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        server.start();
    }
    void TearDown() override {
        release_slow = true;
        server.stop();
    }
};

}  // namespace

TEST(HttpStatus, NumberAndReasonPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST_F(HttpFixture, UserAgentIsSentOnlyWhenConfigured) {
    auto plain = HttpClient::create({});
    ASSERT_TRUE(plain);
    auto r = plain->get(server.url() + "/hello");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello ");

    HttpOptions options;
    options.user_agent = "QOR-Launcher/1.0";
    auto named = HttpClient::create(options);
    auto r2 = named->get(server.url() + "/hello");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, "hello QOR-Launcher/1.0");
}

TEST_F(HttpFixture, StatusesHeadRangesPostAndStreaming) {
    auto client = *HttpClient::create({});
    EXPECT_EQ(client.get(server.url() + "/status/503")->status, 503);
    EXPECT_EQ(client.get(server.url() + "/nowhere")->status, 404);

    auto head = client.head(server.url() + "/bytes");
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(head->header("content-length"), "16");

    HttpRequest ranged;
    ranged.url = server.url() + "/bytes";
    ranged.range = {{10, std::nullopt}};
    auto tail = client.send(ranged);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, "abcdef");
    ranged.range = {{2, 4}};
    EXPECT_EQ(client.send(ranged)->body, "234");

    HttpRequest post;
    post.method = "POST";
    post.url = server.url() + "/echo";
    post.headers = {{"content-type", "application/octet-stream"}};
    post.body = "payload";
    EXPECT_EQ(client.send(post)->body, "application/octet-stream|payload");

    // A sink takes the body instead of the response; one that cannot store
    // it stops the transfer with a write error.
    struct StringSink : BodySink {
        std::string text;
        bool refuse = false;
        std::expected<void, HttpError> begin(const HttpResponse&) override { return {}; }
        std::expected<void, HttpError> write(std::string_view chunk) override {
            if (refuse) return std::unexpected(HttpError{HttpError::Kind::Write, "disk full"});
            text += chunk;
            return {};
        }
        std::expected<void, HttpError> finish() override { return {}; }
    } sink;
    HttpRequest stream;
    stream.url = server.url() + "/bytes";
    auto s = client.send(stream, BodyHandling{&sink});
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->body.empty());
    EXPECT_EQ(sink.text, "0123456789abcdef");

    sink.refuse = true;
    auto aborted = client.send(stream, BodyHandling{&sink});
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().kind, HttpError::Kind::Write);
    EXPECT_NE(aborted.error().message.find("disk full"), std::string::npos) << aborted.error().message;
}

TEST_F(HttpFixture, PinnedAddressKeepsTheHostName) {
    HttpOptions options;
    options.pinned_addresses = {"content.morvane.test:" + std::to_string(server.port()) + ":127.0.0.1"};
    auto client = *HttpClient::create(options);
    auto r = client.get("http://content.morvane.test:" + std::to_string(server.port()) + "/host");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "content.morvane.test:" + std::to_string(server.port()));
}

TEST_F(HttpFixture, TimeoutsAndConnectionFailuresAreErrors) {
    HttpOptions options;
    options.total_timeout = std::chrono::milliseconds(300);
    auto r = HttpClient::create(options)->get(server.url() + "/slow");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout);

    LoopbackServer closed;
    closed.start();
    const std::string dead = closed.url();
    closed.stop();
    auto refused = HttpClient::create({})->get(dead + "/x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
    EXPECT_NE(refused.error().message.find(dead), std::string::npos);
}

TEST_F(HttpFixture, ShuttingDownTheRuntimeCancelsATransferInFlight) {
    auto runtime = *qor::runtime::TaskRuntime::create(2);
    auto client = *HttpClient::create({});
    std::promise<std::expected<HttpResponse, HttpError>> done;
    auto result = done.get_future();
    runtime->spawn([&](std::stop_token stop) { done.set_value(client.get(server.url() + "/slow", stop)); });
    ASSERT_TRUE(qor::testing::wait_until([&] { return slow_entered.load(); }));
    const auto started = std::chrono::steady_clock::now();
    runtime->shutdown();
    // The slow handler would answer after 5 s; the stop must not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Cancelled);
}

// Where the fault of a failed request lies, found against real parts: a
// closed port, a silent one, a server whose certificate is not trusted, a
// body cut short, real and dead proxies. A host name without an address is
// answered by a loopback DNS-over-HTTPS server, so no lookup leaves the
// machine.
namespace {

// An HTTPS server on loopback that answers every DNS question it is posted
// (RFC 8484) with "no such name".
class NoSuchNameResolver {
public:
    explicit NoSuchNameResolver(const qor::testing::TestTls& tls)
        : server_(tls.server_cert.c_str(), tls.server_key.c_str()) {
        server_.Post("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
            std::string answer = req.body;
            if (answer.size() < 12) {
                res.status = 400;
                return;
            }
            ++questions_;
            answer[2] = static_cast<char>(0x81);  // a response to a recursive query
            answer[3] = static_cast<char>(0x83);  // recursion available; NXDOMAIN
            for (int i = 6; i < 12; ++i) answer[static_cast<std::size_t>(i)] = 0;  // no answer, authority or extra records
            res.set_content(answer, "application/dns-message");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        qor::testing::wait_until([&] { return server_.is_running(); });
    }
    ~NoSuchNameResolver() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query"; }
    int questions() const { return questions_; }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> questions_{0};
};

HttpOptions through(const std::string& proxy) {
    HttpOptions options;
    options.connect_timeout = 3s;
    options.connection.proxy = *qor::config::parse_proxy_setting(proxy);
    return options;
}

}  // namespace

TEST(FailureCause, EachFailureNamesWhereItsFaultLies) {
    TempDir dir;
    const auto tls = qor::testing::make_test_tls(dir.path());
    NoSuchNameResolver resolver(tls);

    LoopbackServer host;
    host.http().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // A length of 100 000 declared, ten bytes sent, the connection closed.
        res.set_content_provider(100000, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write("0123456789", 10);
                                     return false;
                                 });
    });
    host.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    host.start();

    httplib::SSLServer untrusted(tls.server_cert.c_str(), tls.server_key.c_str());
    untrusted.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    const int untrusted_port = untrusted.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { untrusted.listen_after_bind(); });
    ASSERT_TRUE(qor::testing::wait_until([&] { return untrusted.is_running(); }));

    BrokenProxy silent(BrokenProxy::Behaviour::Silent);
    ProxyServer socks(ProxyServer::Kind::Socks5);
    ProxyServer tinyproxy(ProxyServer::Kind::Http);
    ProxyServer guarded(ProxyServer::Kind::Http, ProxyServer::Login{"alice", "Proxy-Pass-1"});
    const std::string closed = "127.0.0.1:" + std::to_string(qor::testing::closed_loopback_port());

    HttpOptions by_the_loopback_resolver;
    by_the_loopback_resolver.ca_file = tls.ca_cert;
    by_the_loopback_resolver.name_lookup_url = resolver.url();

    using Cause = HttpError::Cause;
    using Kind = HttpError::Kind;
    struct Case {
        std::string name;
        HttpOptions options;
        std::string url;
        Kind kind;
        Cause cause;
    } cases[] = {
        {"a name without an address", by_the_loopback_resolver, "http://no-such-host.morvane.test/x", Kind::Connect,
         Cause::NameNotFound},
        {"nobody listening", {}, "http://" + closed + "/x", Kind::Connect, Cause::Refused},
        {"a host that never answers", {}, silent.address() + "/x", Kind::HeadTimeout, Cause::TimedOut},
        {"a certificate nobody trusts", {}, "https://127.0.0.1:" + std::to_string(untrusted_port) + "/x", Kind::Connect,
         Cause::TlsCertificate},
        {"a body cut short", {}, host.url() + "/cut", Kind::Stream, Cause::CutShort},
        {"a proxy nobody listens on", through("http://" + closed), host.url() + "/ok", Kind::Proxy, Cause::ProxyRefused},
        {"a silent proxy", through(silent.address("socks5h")), host.url() + "/ok", Kind::Proxy, Cause::ProxyRefused},
        {"a SOCKS proxy that cannot reach the host", through(socks.address()), "http://" + closed + "/x", Kind::Proxy,
         Cause::ProxyCannotReach},
        {"an HTTP proxy that cannot reach the host", through(tinyproxy.address()), "https://" + closed + "/x",
         Kind::Proxy, Cause::ProxyCannotReach},
        {"a proxy that wants a login", through(guarded.address()), host.url() + "/ok", Kind::ProxyAuth,
         Cause::ProxyLogin},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.options.connect_timeout = 3s;
        const auto client = HttpClient::create(c.options);
        ASSERT_TRUE(client.has_value());
        HttpRequest request;
        request.url = c.url;
        request.head_timeout = 1s;
        const auto started = std::chrono::steady_clock::now();
        const auto reply = client->send(request);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, c.kind) << reply.error().message;
        EXPECT_EQ(reply.error().cause, c.cause) << reply.error().message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        // The player's words come from the cause, never from the library.
        const std::string words = qor::network::failure_words(reply.error(), qor::texts::kTraditionalChineseStatus);
        EXPECT_EQ(words.find(reply.error().message), std::string::npos);
        EXPECT_EQ(words.find("error"), std::string::npos) << words;
    }
    // The lookup went to the loopback resolver, not the system's.
    EXPECT_GT(resolver.questions(), 0);

    untrusted.stop();
    serving.join();
}


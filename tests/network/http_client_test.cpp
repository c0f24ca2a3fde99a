#include <gtest/gtest.h>

#include <atomic>

#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "runtime/task_runtime.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"

using namespace qor::network;
using qor::testing::LoopbackServer;

namespace {

struct HttpFixture : ::testing::Test {
    LoopbackServer server;
    std::atomic<bool> release_slow{false};
    std::atomic<bool> slow_entered{false};

    void SetUp() override {
        auto& s = server.http();
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hello " + req.get_header_value("User-Agent"), "strings/plain");
        });
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
        });
        s.Get("/host", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Host"), "strings/plain");
        });
        s.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0123456789abcdef", "application/octet-stream");  // httplib serves ranges itself
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            slow_entered = true;
            for (int i = 0; i < 200 && !release_slow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            res.set_content("late", "strings/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "strings/plain");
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

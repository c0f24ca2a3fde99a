// The transfer layer against a loopback server: sinks, checks fed as the
// bytes arrive, resumption, the head and stall limits, pausing, connection
// reuse, body caps and the redirect policy.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "crypto/digest.hpp"
#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "support/loopback_server.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"

using namespace qor::network;
using namespace std::chrono_literals;
using qor::testing::LoopbackServer;
using qor::testing::read_text;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

const std::string kFile = payload(300 * 1024);

struct TransferFixture : ::testing::Test {
    LoopbackServer server;
    std::atomic<bool> ignore_range{false};
    std::atomic<bool> release{false};
    std::mutex ports_mutex;
    std::set<int> client_ports;

    void SetUp() override {
        auto& s = server.http();
        s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(ports_mutex);
            client_ports.insert(req.remote_port);
        });
        s.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            // httplib serves ranges itself; a server that ignores them
            // answers the whole body whatever was asked.
            if (ignore_range) const_cast<httplib::Request&>(req).ranges.clear();
            res.set_content(kFile, "application/octet-stream");
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kFile.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write(kFile.data(), 1000);
                                         for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(10ms);
                                         return false;
                                     });
        });
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3 * 1024 * 1024, 'x'), "text/plain");
        });
        s.Get("/big-error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content(std::string(3 * 1024 * 1024, 'e'), "text/html");
        });
        // A few bytes every 50 ms: never silent, far too slow.
        s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kFile.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (release) return false;
                                         std::this_thread::sleep_for(50ms);
                                         return sink.write(kFile.data() + offset, 4);
                                     });
        });
        // The head, a little of the body, then the connection drops.
        s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kFile.size(), "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         return sink.write(kFile.data(), 1000);
                                     });
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "ftp://127.0.0.1/file");
        });
        server.start();
    }
    void TearDown() override {
        release = true;
        server.stop();
    }

    std::string url(std::string_view path) const { return server.url() + std::string(path); }
};

std::string sha256_of(std::string_view data) { return qor::crypto::sha256_hex(data); }

}  // namespace

TEST_F(TransferFixture, FileSinkWithDigestCheckStoresAndVerifiesAsTheBytesArrive) {
    TempDir dir;
    const auto client = *HttpClient::create();
    HttpRequest request;
    request.url = url("/file");

    FileSink sink(dir / "whole.bin");
    Sha256Check digest(" " + sha256_of(kFile) + "\n");
    std::uint64_t stored = 0;
    auto r = client.send(request, {&sink, {&digest}, [&](std::size_t n) { stored += n; }});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_text(dir / "whole.bin"), kFile);
    EXPECT_EQ(stored, kFile.size());
    EXPECT_EQ(r->content_length(), kFile.size());

    FileSink second(dir / "wrong.bin");
    Sha256Check wrong(sha256_of("something else"));
    auto bad = client.send(request, {&second, {&wrong}, {}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, HttpError::Kind::CheckFailed);
}

TEST_F(TransferFixture, ResumedDownloadAppendsOrStartsOverAndTheDigestFollows) {
    TempDir dir;
    const auto client = *HttpClient::create();
    const std::size_t kept = 100 * 1024;
    for (const bool server_ignores_range : {false, true}) {
        SCOPED_TRACE(server_ignores_range ? "200 to a ranged request" : "206");
        ignore_range = server_ignores_range;
        const auto part = dir / "pkg.part";
        write_text(part, std::string_view(kFile).substr(0, kept));

        Sha256Check digest(sha256_of(kFile));
        ASSERT_TRUE(digest.absorb_existing(part, kept).has_value());
        EXPECT_EQ(digest.hashed_bytes(), kept);
        ResumingFileSink sink(part, kept);
        HttpRequest request;
        request.url = url("/file");
        request.range = {{kept, std::nullopt}};
        std::uint64_t stored = 0;
        auto r = client.send(request, {&sink, {&digest}, [&](std::size_t n) { stored += n; }});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, server_ignores_range ? 200 : 206);
        EXPECT_EQ(sink.continued(), !server_ignores_range);
        EXPECT_EQ(stored, server_ignores_range ? kFile.size() : kFile.size() - kept);
        EXPECT_EQ(read_text(part), kFile);
    }
}

TEST_F(TransferFixture, HeadAndStallLimitsAndPausingEndTransfersWithTheirKinds) {
    TempDir dir;
    const auto client = *HttpClient::create();

    HttpRequest silent;
    silent.url = url("/silent");
    silent.head_timeout = 300ms;
    auto head = client.send(silent);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpError::Kind::HeadTimeout);

    HttpRequest stalling;
    stalling.url = url("/stall");
    stalling.stall_timeout = 300ms;
    FileSink sink(dir / "stall.bin");
    std::uint64_t stored = 0;
    auto stall = client.send(stalling, {&sink, {}, [&](std::size_t n) { stored += n; }});
    ASSERT_FALSE(stall);
    EXPECT_EQ(stall.error().kind, HttpError::Kind::Stall);
    EXPECT_EQ(stored, 1000u);  // what arrived before the silence is on disk

    // Moving, but under the minimum for a whole window: stalled all the same.
    HttpRequest trickling;
    trickling.url = url("/trickle");
    trickling.stall_timeout = 400ms;
    FileSink sink3(dir / "trickle.bin");
    auto trickle = client.send(trickling, {&sink3, {}, {}});
    ASSERT_FALSE(trickle);
    EXPECT_EQ(trickle.error().kind, HttpError::Kind::Stall);

    // A pause answers while the transfer waits for bytes.
    auto pause = std::make_shared<std::atomic<bool>>(false);
    std::thread pauser([&] {
        std::this_thread::sleep_for(200ms);
        pause->store(true);
    });
    HttpRequest paused = stalling;
    paused.stall_timeout = 0ms;
    FileSink sink2(dir / "paused.bin");
    const auto before = std::chrono::steady_clock::now();
    auto stopped = client.send(paused, {&sink2, {}, {}}, qor::runtime::StopCondition({}, pause));
    pauser.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpError::Kind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(TransferFixture, ConsecutiveRequestsOfOneClientReuseTheirConnection) {
    const auto client = *HttpClient::create();
    for (int i = 0; i < 5; ++i) {
        auto r = client.get(url("/file"));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body.size(), kFile.size());
    }
    std::lock_guard lock(ports_mutex);
    EXPECT_EQ(client_ports.size(), 1u) << "every request opened a connection of its own";
}

TEST_F(TransferFixture, CollectedBodiesHaveACapAndRedirectsStayOnHttp) {
    const auto client = *HttpClient::create();
    HttpRequest big;
    big.url = url("/big");
    big.max_body_bytes = 1024 * 1024;
    auto capped = client.send(big);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, HttpError::Kind::TooLarge);
    big.max_body_bytes = 4 * 1024 * 1024;
    EXPECT_TRUE(client.send(big).has_value());

    auto ftp = client.get(url("/to-ftp"));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().kind, HttpError::Kind::Redirect) << ftp.error().message;
}

TEST(TransferRedirects, HttpsNeverFallsBackToHttp) {
    TempDir dir;
    const auto tls = qor::testing::make_test_tls(dir.path());
    LoopbackServer plain;
    plain.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    plain.start();
    httplib::SSLServer secure(tls.server_cert.c_str(), tls.server_key.c_str());
    secure.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", plain.url() + "/x");
    });
    secure.Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = secure.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { secure.listen_after_bind(); });
    ASSERT_TRUE(qor::testing::wait_until([&] { return secure.is_running(); }));

    HttpOptions options;
    options.ca_file = tls.ca_cert;
    const auto client = *HttpClient::create(options);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(client.get(base + "/same")->body, "ok");
    auto downgraded = client.get(base + "/down");
    ASSERT_FALSE(downgraded);
    EXPECT_EQ(downgraded.error().kind, HttpError::Kind::Redirect) << downgraded.error().message;
    // Plain HTTP may go on to HTTPS or HTTP.
    EXPECT_EQ(client.get(plain.url() + "/x")->body, "plain");

    secure.stop();
    serving.join();
}

TEST(SpeedMeter, FirstRateThenSmoothed) {
    using Clock = SpeedMeter::Clock;
    const auto t0 = Clock::now();
    SpeedMeter meter(0, t0);
    EXPECT_DOUBLE_EQ(meter.sample(1000, t0 + 1s), 1000.0);
    // 0.35 × 3000 + 0.65 × 1000
    EXPECT_DOUBLE_EQ(meter.sample(4000, t0 + 2s), 0.35 * 3000.0 + 0.65 * 1000.0);
    // Going backwards (partial data dropped) counts as no progress.
    EXPECT_DOUBLE_EQ(meter.sample(100, t0 + 3s), 0.65 * (0.35 * 3000.0 + 0.65 * 1000.0));
    // A sample too soon after the last is taken over at least 50 ms.
    SpeedMeter quick(0, t0);
    EXPECT_DOUBLE_EQ(quick.sample(50, t0), 1000.0);
}

TEST_F(TransferFixture, ErrorsTellWhetherTheAnswerHadBegunAndNeverShowAPassword) {
    TempDir dir;
    const auto client = *HttpClient::create();
    // Refused: no answer began.
    auto refused = client.get("http://alice:s3cret@127.0.0.1:1/file");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().head_received());
    EXPECT_EQ(refused.error().message.find("s3cret"), std::string::npos) << refused.error().message;
    EXPECT_EQ(refused.error().message.find("alice"), std::string::npos) << refused.error().message;

    // Cut in the body of a 200: the answer had begun, with its status.
    auto cut = client.get(url("/cut"));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().head_received());
    EXPECT_EQ(cut.error().status, 200);

    // An error reply with a huge body is still an answer with its status.
    auto error_reply = client.get(url("/big-error"));
    ASSERT_TRUE(error_reply) << error_reply.error().message;
    EXPECT_EQ(error_reply->status, 503);
    // And the next request is served as usual.
    EXPECT_EQ(client.get(url("/file"))->body, kFile);
}

TEST_F(TransferFixture, ASizeCheckKeepsEveryByteOverItsLimitOffTheDisk) {
    TempDir dir;
    const auto client = *HttpClient::create();
    struct Case {
        std::string name;
        std::uint64_t kept;  // bytes already on disk, resumed with a range
        bool ignore_range;
    } cases[] = {{"a fresh download", 0, false}, {"a resumed one", 100 * 1024, false},
                 {"a resumed one the server starts over", 100 * 1024, true}};
    const std::uint64_t limit = 200 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ignore_range = c.ignore_range;
        const auto part = dir / "part.bin";
        write_text(part, std::string_view(kFile).substr(0, c.kept));
        ResumingFileSink sink(part, c.kept);
        SizeCheck size(limit, std::nullopt, c.kept);
        HttpRequest request;
        request.url = url("/file");
        if (c.kept > 0) request.range = {{c.kept, std::nullopt}};
        auto r = client.send(request, {&sink, {&size}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, HttpError::Kind::CheckFailed);
        EXPECT_TRUE(size.exceeded());
        EXPECT_LE(std::filesystem::file_size(part), limit);
        EXPECT_EQ(read_text(part), std::string_view(kFile).substr(0, std::filesystem::file_size(part)));
    }
}

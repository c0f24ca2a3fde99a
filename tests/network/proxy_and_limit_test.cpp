// Requests through real proxy servers on loopback (tinyproxy, microsocks),
// proxies that refuse, reset, stay silent or want a password, the system's
// proxy settings, and the one download budget several transfers share.
#include <gtest/gtest.h>

#include <atomic>
#include <ranges>
#include <mutex>
#include <set>
#include <thread>

#include "cf_cdn/probe.hpp"
#include "network/http_client.hpp"
#include "network/transfer.hpp"
#include "support/fake_game.hpp"
#include "support/loopback_server.hpp"
#include "support/proxy_server.hpp"
#include "test_support.hpp"

using qor::config::parse_proxy_setting;
using qor::config::ProxySetting;
using qor::network::ConnectionSettings;
using qor::network::HttpClient;
using qor::network::HttpError;
using qor::network::HttpOptions;
using qor::network::RateLimit;
using qor::testing::BrokenProxy;
using qor::testing::LoopbackServer;
using qor::testing::ProxyServer;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// A content host that answers with `size` bytes and remembers where every
// request came from.
struct ContentHost {
    LoopbackServer server;
    std::mutex mutex;
    std::set<std::string> peers;
    std::set<std::string> cache_controls;  // the Cache-Control headers requests came with
    std::atomic<int> requests{0};

    ContentHost() {
        server.http().Get("/bytes/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                peers.insert(req.remote_addr);
                cache_controls.insert(req.get_header_value("Cache-Control"));
            }
            ++requests;
            res.set_content(std::string(std::stoul(req.matches[1]), 'q'), "application/octet-stream");
        });
        server.start();
    }
    std::string url(std::size_t size) const { return server.url() + "/bytes/" + std::to_string(size); }
    std::set<std::string> seen() {
        std::lock_guard lock(mutex);
        return peers;
    }
};

HttpClient client_through(const std::string& proxy, std::chrono::milliseconds connect = 3s,
                          std::shared_ptr<RateLimit> limit = nullptr) {
    HttpOptions options;
    options.connect_timeout = connect;
    auto parsed = parse_proxy_setting(proxy);
    EXPECT_TRUE(parsed.has_value()) << proxy;
    if (parsed) options.connection.proxy = *parsed;
    options.connection.rate_limit = std::move(limit);
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

}  // namespace

TEST(Proxy, EveryRequestGoesThroughEitherKindOfProxy) {
    for (const auto kind : {ProxyServer::Kind::Http, ProxyServer::Kind::Socks5}) {
        SCOPED_TRACE(kind == ProxyServer::Kind::Http ? "tinyproxy" : "microsocks");
        ContentHost host;
        ProxyServer proxy(kind);
        const HttpClient client = client_through(proxy.address());
        for (int i = 0; i < 3; ++i) {
            const auto reply = client.get(host.url(1000 + i));
            ASSERT_TRUE(reply.has_value()) << reply.error().message;
            EXPECT_EQ(reply->body.size(), 1000u + i);
        }
        EXPECT_EQ(host.requests, 3);
        // The host saw the proxy's outgoing address only, and the proxy logged the connections.
        EXPECT_EQ(host.seen(), std::set<std::string>{qor::testing::kProxyOutgoingAddress});
        EXPECT_NE(proxy.log().find("127.0.0.1"), std::string::npos) << proxy.log();
    }
}

TEST(Proxy, AProxyThatTunnelsOnlyTo443GetsHttpRequestsAsTheyAre) {
    ContentHost host;
    ProxyServer proxy(ProxyServer::Kind::Http, std::nullopt, ProxyServer::Tunnels::Only443);
    const HttpClient client = client_through(proxy.address());
    const TempDir folder;
    for (int i = 0; i < 3; ++i) {
        const auto reply = client.get(host.url(1000 + i));
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(reply->body, std::string(1000 + i, 'q'));
    }
    // Into a file too: the refused tunnel never opened it.
    qor::network::HttpRequest request;
    request.url = host.url(300000);
    qor::network::FileSink file(folder / "download");
    const auto stored = client.send(request, {&file, {}, {}});
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(qor::testing::read_text(folder / "download"), std::string(300000, 'q'));

    EXPECT_EQ(host.requests, 4);
    EXPECT_EQ(host.seen(), std::set<std::string>{qor::testing::kProxyOutgoingAddress});
    // No cached copy may stand in for the service's answer.
    EXPECT_EQ(host.cache_controls, std::set<std::string>{"no-cache"});
    // The tunnel was asked for once; the client remembered the answer.
    const std::string log = proxy.log();
    std::size_t tunnels = 0;
    for (auto at = log.find("): CONNECT "); at != std::string::npos; at = log.find("): CONNECT ", at + 1)) ++tunnels;
    EXPECT_EQ(tunnels, 1u) << log;
}

TEST(Proxy, AProxyThatFailsIsNamedAndNeverHangs) {
    ContentHost host;
    BrokenProxy silent(BrokenProxy::Behaviour::Silent);
    BrokenProxy reset(BrokenProxy::Behaviour::Reset);
    BrokenProxy strict(BrokenProxy::Behaviour::RefusesTunnelsThenWantsALogin);
    ProxyServer http_with_login(ProxyServer::Kind::Http, ProxyServer::Login{"alice", "Proxy-Pass-1"});
    ProxyServer socks_with_login(ProxyServer::Kind::Socks5, ProxyServer::Login{"alice", "Proxy-Pass-1"});
    ProxyServer only_443_with_login(ProxyServer::Kind::Http, ProxyServer::Login{"alice", "Proxy-Pass-1"},
                                    ProxyServer::Tunnels::Only443);
    const int closed = qor::testing::closed_loopback_port();
    const std::string http_login = "http://127.0.0.1:" + std::to_string(http_with_login.port());
    const std::string socks_login = "socks5h://127.0.0.1:" + std::to_string(socks_with_login.port());

    // A reset that lands while the connection is still being made reads as a refusal.
    const std::string reset_words = "closed the connection|refused the connection";
    struct Case {
        std::string name;
        std::string proxy;
        HttpError::Kind kind;
        std::string words;  // one of several, separated by "|"
    } cases[] = {
        {"http, nobody listening", "http://127.0.0.1:" + std::to_string(closed), HttpError::Kind::Proxy, "refused the connection"},
        {"socks, nobody listening", "socks5h://127.0.0.1:" + std::to_string(closed), HttpError::Kind::Proxy, "refused the connection"},
        {"http, reset", reset.address(), HttpError::Kind::Proxy, reset_words},
        {"socks, reset", reset.address("socks5h"), HttpError::Kind::Proxy, reset_words},
        {"http, silent", silent.address(), HttpError::Kind::Proxy, "did not answer"},
        {"socks, silent", silent.address("socks5h"), HttpError::Kind::Proxy, "did not answer"},
        {"http, no password", http_login, HttpError::Kind::ProxyAuth, "asks for a user name and password"},
        {"http, wrong password", "http://alice:Wrong-Pass@127.0.0.1:" + std::to_string(http_with_login.port()),
         HttpError::Kind::ProxyAuth, "refused the user name and password"},
        {"http refusing tunnels before it asks for a login", strict.address(), HttpError::Kind::ProxyAuth,
         "asks for a user name and password"},
        {"http tunnelling only to 443, no password", "http://127.0.0.1:" + std::to_string(only_443_with_login.port()),
         HttpError::Kind::ProxyAuth, "asks for a user name and password"},
        {"socks, no password", socks_login, HttpError::Kind::ProxyAuth, "asks for a user name and password"},
        {"socks, wrong password", "socks5h://alice:Wrong-Pass@127.0.0.1:" + std::to_string(socks_with_login.port()),
         HttpError::Kind::ProxyAuth, "refused the user name and password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = parse_proxy_setting(c.proxy)->shown();
        const auto started = std::chrono::steady_clock::now();
        const auto reply = client_through(c.proxy, 1s).get(host.url(10));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, c.kind) << reply.error().message;
        bool named = false;
        for (const auto words : std::views::split(c.words, '|')) {
            named = named || reply.error().message.find("proxy " + shown + " " + std::string(words.begin(), words.end())) !=
                                 std::string::npos;
        }
        EXPECT_TRUE(named) << reply.error().message;
        EXPECT_EQ(reply.error().proxy, shown);
        EXPECT_EQ(reply.error().message.find("Wrong-Pass"), std::string::npos);
        // Bounded by the connect limit, not by the proxy.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    EXPECT_EQ(host.requests, 0);

    // With the right password they pass.
    for (const auto& proxy : {"http://alice:Proxy-Pass-1@127.0.0.1:" + std::to_string(http_with_login.port()),
                              "http://alice:Proxy-Pass-1@127.0.0.1:" + std::to_string(only_443_with_login.port()),
                              "socks5h://alice:Proxy-Pass-1@127.0.0.1:" + std::to_string(socks_with_login.port())}) {
        const auto reply = client_through(proxy).get(host.url(10));
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(reply->body, std::string(10, 'q'));
    }
}

TEST(Proxy, TheSystemSettingsAreFollowedWithTheirExceptionsAndDirectIgnoresThem) {
    ContentHost host;
    ProxyServer proxy(ProxyServer::Kind::Http);
    ScopedEnv http_proxy("http_proxy", proxy.address());
    ScopedEnv all_proxy("all_proxy", std::nullopt);
    ScopedEnv all_proxy_upper("ALL_PROXY", std::nullopt);
    struct Case {
        std::string setting;
        std::optional<std::string> no_proxy;
        std::string seen_from;
    } cases[] = {
        {"", std::nullopt, qor::testing::kProxyOutgoingAddress},
        {"", "example.org, 127.0.0.1", "127.0.0.1"},
        {"", "*", "127.0.0.1"},
        {"direct", std::nullopt, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " no_proxy=" + c.no_proxy.value_or("(unset)"));
        ScopedEnv no_proxy("no_proxy", c.no_proxy);
        ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
        ContentHost fresh;
        const auto reply = client_through(c.setting).get(fresh.url(5));
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(fresh.seen(), std::set<std::string>{c.seen_from});
    }
}

TEST(Proxy, ThroughAProxyOnlyTheDirectRouteIsProbed) {
    ContentHost host;
    ProxyServer proxy(ProxyServer::Kind::Socks5);
    qor::cf_cdn::ProbeSettings settings;
    settings.connection.proxy = *parse_proxy_setting(proxy.address());
    const auto url = qor::strings::Url::parse(host.url(1));
    ASSERT_TRUE(url.has_value());
    qor::cf_cdn::CandidateSources sources;
    sources.configured = {"127.0.0.3", "127.0.0.4"};
    const auto nodes = qor::cf_cdn::probe_edge_nodes(*url, sources, 3, settings);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_FALSE(nodes.front().address.has_value());
    EXPECT_GE(host.requests, 1);
    EXPECT_EQ(host.seen(), std::set<std::string>{qor::testing::kProxyOutgoingAddress});
}

TEST(DownloadLimit, TransfersShareOneBudgetAndFollowAChangeAtOnce) {
    ContentHost host;
    auto limit = std::make_shared<RateLimit>(1024 * 1024);
    HttpOptions options;
    options.connection.rate_limit = limit;
    const auto client = HttpClient::create(options);
    ASSERT_TRUE(client.has_value());

    // Four downloads to files at once, each counted in `complete` when its file is whole.
    const TempDir folder;
    const auto fetch_four = [&](std::size_t size, std::chrono::milliseconds stall_window, std::atomic<int>& complete) {
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([&, size, stall_window, i] {
                qor::network::HttpRequest request;
                request.url = host.url(size);
                request.stall_timeout = stall_window;
                request.stall_min_bytes = 256 * 1024;
                const auto path = folder / ("download-" + std::to_string(i));
                qor::network::FileSink file(path);
                const auto reply = client->send(request, {&file, {}, {}});
                if (reply && std::filesystem::file_size(path) == size) ++complete;
                else ADD_FAILURE() << (reply ? "short file" : reply.error().message);
            });
        }
        return workers;
    };
    // 2 MiB under 1 MiB/s take about two seconds together.
    auto started = std::chrono::steady_clock::now();
    std::atomic<int> first{0};
    for (auto& w : fetch_four(512 * 1024, 0ms, first)) w.join();
    EXPECT_EQ(first, 4);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);

    // A budget far too small for 8 MiB, lifted while they run: they finish
    // soon after, and being held back by it never counts as a stall.
    limit->set_bytes_per_second(16 * 1024);
    started = std::chrono::steady_clock::now();
    std::atomic<int> done{0};
    auto workers = fetch_four(2 * 1024 * 1024, 300ms, done);
    std::this_thread::sleep_for(600ms);
    limit->set_bytes_per_second(0);
    for (auto& w : workers) w.join();
    EXPECT_EQ(done, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/probe.hpp"
#include "edge_node_printer.hpp"
#include "edge_routes.hpp"
#include "log/log.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using qor::cf_cdn::EdgeNode;
using qor::cf_cdn::kLatencyNotMeasured;
using qor::testing::EdgeRoutes;
using qor::testing::ScriptedRoute;

namespace {

// Every URL names 127.0.0.1 (the certificate's address and the direct
// route); the other addresses are reached only by pinning.
constexpr const char* kDirect = "127.0.0.1";

std::vector<std::string> labels(const std::vector<EdgeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.address.value_or("direct"));
    return out;
}

const EdgeNode kFallback = qor::cf_cdn::default_direct_node();

qor::strings::Url at(const std::string& address) { return qor::strings::Url::parse(address).value(); }

}  // namespace

TEST(DownloadClient, PinsTheHostToTheAddressKeepingUrlAndHostHeader) {
    EdgeRoutes routes({{"127.0.0.1"}, {"127.0.0.2"}, {"127.0.0.3"}});
    const std::string port = std::to_string(routes.port());
    struct Case {
        std::string host;  // as the URL writes it
        std::optional<std::string> address;
        std::string served_by;
    };
    const Case cases[] = {
        {"127.0.0.1", std::nullopt, "127.0.0.1"},
        {"127.0.0.1", "127.0.0.3", "127.0.0.3"},  // an IP-literal host is pinned too
        {"LOCALHOST", "127.0.0.2", "127.0.0.2"},  // pinned lower-cased; not what the resolver says
    };
    for (const auto& c : cases) {
        auto client = qor::cf_cdn::build_download_client(c.host, static_cast<std::uint16_t>(routes.port()), c.address,
                                                         {5s, 15s, routes.ca_file()});
        ASSERT_TRUE(client) << client.error();
        const auto reply = client->get(routes.url(c.host, "/who"));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->body, c.served_by + "|" + c.host + ":" + port + "|QOR-Launcher/1.0") << c.host;
    }

    const auto not_an_ip = qor::cf_cdn::build_download_client(kDirect, 443, "edge", {5s, std::nullopt, std::nullopt});
    EXPECT_FALSE(not_an_ip);
}

TEST(ProbeNode, HealthByStatusAndMeasuredLatency) {
    struct Case {
        std::string address;
        int status;
        bool healthy;
    };
    const Case cases[] = {
        {"127.0.0.1", 200, true}, {"127.0.0.2", 404, true},  {"127.0.0.3", 403, false},
        {"127.0.0.4", 399, true}, {"127.0.0.5", 400, false}, {"127.0.0.6", 500, false},
        {"127.0.0.7", 204, true},
    };
    std::vector<ScriptedRoute> scripted;
    for (const auto& c : cases) scripted.push_back({c.address, c.status});
    EdgeRoutes routes(scripted);

    for (const auto& c : cases) {
        const auto node = qor::cf_cdn::probe_node(at(routes.url()), c.address, routes.settings());
        ASSERT_EQ(node.has_value(), c.healthy) << c.address << " answering " << c.status;
        EXPECT_EQ(routes.heads(c.address), 1) << c.address;
        if (!node) continue;
        EXPECT_GE(node->latency_ms, 1u);
        EXPECT_NE(node->latency_ms, kLatencyNotMeasured);
        EXPECT_EQ(node->address, c.address);
        EXPECT_FALSE(node->host);
    }

    const auto direct = qor::cf_cdn::probe_node(at(routes.url()), std::nullopt, routes.settings());
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct->measured());
    EXPECT_FALSE(direct->address);
    EXPECT_FALSE(direct->host) << "the system resolver's route among edge routes is not named by its host";

    // Nothing listens on 127.0.0.8: refused, not healthy.
    EXPECT_FALSE(qor::cf_cdn::probe_node(at(routes.url()), "127.0.0.8", routes.settings()));
}

TEST(ProbeDirect, MeasuredOrNamedByTheHostAsWritten) {
    EdgeRoutes healthy({{"127.0.0.1", 200}});
    const auto fast = qor::cf_cdn::probe_direct(at(healthy.url("LOCALHOST")), healthy.settings());
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0].host, "LOCALHOST");
    EXPECT_TRUE(fast[0].measured());
    EXPECT_GE(fast[0].latency_ms, 1u);
    EXPECT_FALSE(fast[0].address);

    EdgeRoutes forbidden({{"127.0.0.1", 403}});
    EXPECT_EQ(qor::cf_cdn::probe_direct(at(forbidden.url()), forbidden.settings()),
              (std::vector<EdgeNode>{{kLatencyNotMeasured, std::nullopt, "127.0.0.1"}}));
}

TEST(ProbeEdgeNodes, RanksByLatencyAndKeepsTheLimit) {
    // Answer delays set the ranking: .2, .3, .4, then the direct route.
    EdgeRoutes routes({{"127.0.0.1", 200, 900ms}, {"127.0.0.2", 404}, {"127.0.0.3", 200, 300ms},
                       {"127.0.0.4", 200, 600ms}, {"127.0.0.5", 403}});
    qor::cf_cdn::CandidateSources sources;
    sources.preferred_ips = {"127.0.0.4", "127.0.0.5", "127.0.0.3", "127.0.0.6", "127.0.0.2"};

    struct Case {
        std::size_t limit;
        std::vector<std::string> expected;  // addresses in order, "direct" for a route without one
        bool fallback_appended;
    };
    const Case cases[] = {
        {8, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "direct"}, false},
        {3, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "direct"}, true},
        {0, {"127.0.0.2", "direct"}, true},
    };
    for (const auto& c : cases) {
        qor::testing::LogRecorder log;
        const auto nodes = qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, c.limit, routes.settings());
        ASSERT_EQ(labels(nodes), c.expected) << "limit " << c.limit;
        EXPECT_EQ(nodes.back() == kFallback, c.fallback_appended) << "limit " << c.limit;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) EXPECT_LE(nodes[i].latency_ms, nodes[i + 1].latency_ms);
        EXPECT_TRUE(log.contains(qor::log::Level::Info,
                                 fmt::format("CF CDN probe finished for 127.0.0.1: {} healthy nodes, top={}",
                                             nodes.size(), qor::cf_cdn::log_label(nodes.front()))));
    }
}

TEST(ProbeEdgeNodes, DirectRouteAmongTheFastestNeedsNoFallback) {
    EdgeRoutes routes({{"127.0.0.1", 200}, {"127.0.0.2", 200, 300ms}, {"127.0.0.3", 200, 300ms},
                       {"127.0.0.4", 200, 300ms}});
    qor::cf_cdn::CandidateSources sources;
    sources.configured = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    const auto nodes = qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, 3, routes.settings());
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_TRUE(nodes[0].is_direct());
    EXPECT_TRUE(nodes[0].measured());
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const EdgeNode& n) { return n.is_direct(); }), 1);
}

TEST(ProbeEdgeNodes, EveryProbeFailingLeavesTheDefaultDirectRoute) {
    // Forbidden, refusing (.3 has no server) and forbidden again through a lookup of localhost.
    EdgeRoutes routes({{"127.0.0.1", 403}, {"127.0.0.2", 403}});
    qor::cf_cdn::CandidateSources sources;
    sources.configured = {"localhost"};
    sources.preferred_ips = {"127.0.0.2", "127.0.0.3"};
    qor::testing::LogRecorder log;
    const auto nodes = qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, 8, routes.settings());
    EXPECT_EQ(nodes, std::vector<EdgeNode>{kFallback});
    EXPECT_EQ(routes.heads("127.0.0.1"), 2);  // the direct route and localhost's address
    EXPECT_EQ(routes.heads("127.0.0.2"), 1);

    bool logged = false;
    for (const auto& r : log.records()) {
        if (r.message == "CF CDN probe finished for 127.0.0.1: 1 healthy nodes, top=direct") {
            logged = true;
            EXPECT_EQ(r.level, qor::log::Level::Info);
            EXPECT_EQ(r.target, qor::log::target::kCdn);
        }
    }
    EXPECT_TRUE(logged);
}

TEST(ProbeEdgeNodes, HostNamesAreLookedUpWithinTheirLimits) {
    EdgeRoutes routes({{"127.0.0.1", 403}, {"127.0.0.2"}, {"127.0.0.3"}});
    const auto probed = [&](qor::cf_cdn::CandidateSources sources) {
        return labels(qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, 8, routes.settings()));
    };
    const auto has = [](const std::vector<std::string>& list, const std::string& address) {
        return std::find(list.begin(), list.end(), address) != list.end();
    };

    // A preferred host written as an address is looked up; its answer is the address.
    qor::cf_cdn::CandidateSources literal_host;
    literal_host.preferred_hosts = {"127.0.0.3"};
    EXPECT_EQ(probed(literal_host), (std::vector<std::string>{"127.0.0.3", "direct"}));

    // Configured IPv6 literals take no lookup: twelve of them do not keep
    // localhost from being looked up.
    qor::cf_cdn::CandidateSources ipv6_first;
    for (int i = 1; i <= 12; ++i) ipv6_first.configured.push_back(fmt::format("::{:x}", i));
    ipv6_first.configured.push_back("localhost");
    ipv6_first.preferred_hosts = {"127.0.0.2"};  // the 2nd lookup
    const int heads_of_1 = routes.heads("127.0.0.1");
    const auto after_ipv6 = probed(ipv6_first);
    EXPECT_TRUE(has(after_ipv6, "127.0.0.2"));
    // The direct route and localhost's address (forbidden, so not in the list).
    EXPECT_EQ(routes.heads("127.0.0.1"), heads_of_1 + 2);

    // Only the first twelve host names are looked up.
    qor::cf_cdn::CandidateSources thirteen_hosts;
    for (int i = 1; i <= 12; ++i) thirteen_hosts.preferred_hosts.push_back(fmt::format("127.0.2.{}", i));
    thirteen_hosts.preferred_hosts.push_back("127.0.0.2");
    const int heads_before = routes.heads("127.0.0.2");
    EXPECT_EQ(probed(thirteen_hosts), std::vector<std::string>{"direct"});
    EXPECT_EQ(routes.heads("127.0.0.2"), heads_before);

    // Only the first 24 addresses are probed (the 25th would answer).
    qor::cf_cdn::CandidateSources many_addresses;
    for (int i = 1; i <= 24; ++i) many_addresses.preferred_ips.push_back(fmt::format("127.0.3.{}", i));
    many_addresses.preferred_ips.push_back("127.0.0.3");
    const int heads_of_3 = routes.heads("127.0.0.3");
    EXPECT_EQ(probed(many_addresses), std::vector<std::string>{"direct"});
    EXPECT_EQ(routes.heads("127.0.0.3"), heads_of_3);
}

TEST(ProbeEdgeNodes, RoutesThatNeverAnswerEndWithinTheProbeLimit) {
    std::vector<ScriptedRoute> hung;
    qor::cf_cdn::CandidateSources sources;
    for (int i = 1; i <= 5; ++i) {
        const std::string address = fmt::format("127.0.0.{}", i);
        hung.push_back({address, 200, 0ms, true});
        if (i > 1) sources.preferred_ips.push_back(address);
    }
    EdgeRoutes routes(hung);
    auto settings = routes.settings();
    settings.connect_timeout = 1s;
    settings.timeout = 1500ms;

    // Five routes of 1.5 s each: one after another would take 7.5 s.
    const auto started = std::chrono::steady_clock::now();
    const auto nodes = qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, 8, settings);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(nodes, std::vector<EdgeNode>{kFallback});
    EXPECT_LT(elapsed, 5s);
    for (const auto& route : hung) EXPECT_EQ(routes.heads(route.address), 1) << route.address;
}

TEST(ProbeEdgeNodes, StopEndsTheProbeEarly) {
    EdgeRoutes routes({{"127.0.0.1", 200, 0ms, true}, {"127.0.0.2", 200, 0ms, true}});
    qor::cf_cdn::CandidateSources sources;
    sources.preferred_ips = {"127.0.0.2"};
    std::stop_source stop;
    std::jthread stopper([&] {
        qor::testing::wait_until([&] { return routes.heads("127.0.0.1") + routes.heads("127.0.0.2") == 2; });
        stop.request_stop();
    });
    // Production limits (4 s per probe); the stop ends the waits long before.
    const auto started = std::chrono::steady_clock::now();
    const auto nodes = qor::cf_cdn::probe_edge_nodes(at(routes.url()), sources, 8, routes.settings(), stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(nodes, std::vector<EdgeNode>{kFallback});
}

/*
 * Measures candidate routes to a download host and ranks them. probe_edge_nodes gathers the
 * candidates and looks up their host names in parallel. It merges the addresses it finds behind
 * the listed ones and caps them. It then sends a HEAD through the direct route and through every
 * address at once, and rank_nodes orders the answers by latency. probe_node is one timed HEAD.
 * probe_direct serves the proxied case, where only the system resolver's route is tried.
 */
#include "cf_cdn/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/ranking.hpp"
#include "log/log.hpp"
#include "network/proxy_route.hpp"
#include "network/resolve.hpp"
#include "runtime/join_in_finish_order.hpp"
#include "strings/utf8.hpp"

namespace qor::cf_cdn {
namespace {

// Edge host names are looked up for the HTTPS port, whatever the download's port.
constexpr std::uint16_t kLookupPort = 443;

// A 404 still counts: the route reached a server that answered, which is what the probe judges,
// whether or not the path exists.
bool is_healthy_status(long status) { return (status >= 200 && status <= 399) || status == 404; }

// The IPv4 addresses of every looked-up host, answers in the order the
// lookups finished and addresses in the resolver's order.
std::vector<std::vector<std::string>> look_up_all(const std::vector<std::string>& hosts, const ProbeSettings& settings,
                                                  std::stop_token stop) {
    std::vector<std::function<std::vector<std::string>()>> lookups;
    // Hosts beyond kMaxHostLookups are not looked up. gather_candidates lists them source by
    // source, so names from later sources are the first to be cut.
    for (std::size_t i = 0; i < hosts.size() && i < kMaxHostLookups; ++i) {
        lookups.push_back([&host = hosts[i], &settings, stop] {
            return network::resolve_ipv4(host, kLookupPort, settings.lookup_limit, stop);
        });
    }
    return runtime::join_in_finish_order(std::move(lookups));
}

}  // namespace

std::optional<EdgeNode> probe_node(const strings::Url& url, const std::optional<std::string>& ip,
                                   const ProbeSettings& settings, std::stop_token stop) {
    // The probe's timeouts, roots and connection settings become the client options, so each HEAD
    // is bounded by settings.timeout.
    const auto client =
        build_download_client(url.host(), url.port(), ip,
                              {settings.connect_timeout, settings.timeout, settings.ca_file, settings.connection});
    if (!client) return std::nullopt;

    // The clock starts after the client is built, so only the request itself is timed.
    const auto started = std::chrono::steady_clock::now();
    const auto reply = client->head(url.text(), stop);
    if (!reply || !is_healthy_status(reply->status)) return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Whole milliseconds, fractions dropped; a route is never faster than 1 ms.
    const std::uint64_t latency =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1);

    return EdgeNode{latency, ip, std::nullopt};
}

std::vector<EdgeNode> probe_direct(const strings::Url& url, const ProbeSettings& settings, std::stop_token stop) {
    // A failed probe still yields the route, unmeasured, so the proxied case always returns one
    // node to use.
    if (const auto node = probe_node(url, std::nullopt, settings, stop)) {
        return {EdgeNode{node->latency_ms, std::nullopt, url.host()}};
    }
    return {EdgeNode{kLatencyNotMeasured, std::nullopt, url.host()}};
}

std::vector<EdgeNode> probe_edge_nodes(const strings::Url& url, const CandidateSources& sources, std::size_t limit,
                                       const ProbeSettings& settings, std::stop_token stop) {
    // Through a proxy, a pinned address would not apply, so lookups and address probes would be
    // wasted.
    if (network::proxy_route(settings.connection.proxy, url.text())) {
        log::info(log::target::kCdn, "Requests go through a proxy; edge addresses are not probed");
        return probe_direct(url, settings, stop);
    }
    CandidateLists candidates = gather_candidates(sources);
    for (const auto& answer : look_up_all(candidates.hosts, settings, stop)) {
        for (const auto& found : answer) {
            if (std::find(candidates.addresses.begin(), candidates.addresses.end(), found) ==
                candidates.addresses.end()) {
                candidates.addresses.push_back(found);
            }
        }
    }
    // The cap keeps the earliest entries, so listed addresses survive and the later lookup answers
    // are dropped first.
    if (candidates.addresses.size() > kMaxProbedAddresses) candidates.addresses.resize(kMaxProbedAddresses);

    std::vector<std::function<std::optional<EdgeNode>()>> probes;
    // The direct route is probed alongside the addresses, so it competes on latency instead of
    // serving only as a fallback.
    probes.push_back([&] { return probe_node(url, std::nullopt, settings, stop); });
    for (const auto& ip : candidates.addresses) {
        probes.push_back([&, ip = std::optional<std::string>(ip)] { return probe_node(url, ip, settings, stop); });
    }
    std::vector<EdgeNode> nodes;
    // Failed probes come back empty and are skipped. The rest arrive in finish order, which the
    // stable_sort in rank_nodes keeps among equal latencies.
    for (auto& finished : runtime::join_in_finish_order(std::move(probes))) {
        if (finished) nodes.push_back(std::move(*finished));
    }
    nodes = rank_nodes(std::move(nodes), limit);

    // nodes.front() always exists: rank_nodes appends the default direct route whenever no direct
    // route remains, including when every probe failed.
    log::info(log::target::kCdn, "CF CDN probe finished for {}: {} healthy nodes, top={}", url.host(), nodes.size(),
              log_label(nodes.front()));
    return nodes;
}

}  // namespace qor::cf_cdn

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cf_cdn/candidates.hpp"
#include "cf_cdn/edge_node.hpp"
#include "network/http_client.hpp"
#include "strings/url.hpp"

namespace qor::cf_cdn {

// Limits of one probe. Production uses these values; the updater fills them
// from its download timings, and tests shorten them here.
struct ProbeSettings {
    std::chrono::milliseconds lookup_limit{2000};     // one host name lookup
    std::chrono::milliseconds connect_timeout{3000};  // one route's connection
    std::chrono::milliseconds timeout{4000};          // one route's whole HEAD request
    // Trusted roots instead of the system's; only tests set it.
    std::optional<std::filesystem::path> ca_file;
    // Proxy and download budget of every request.
    network::ConnectionSettings connection;
};

// At most this many host names are looked up, and this many addresses probed
// (besides the direct route), per probe.
inline constexpr std::size_t kMaxHostLookups = 12;
inline constexpr std::size_t kMaxProbedAddresses = 24;

// Sends the HEAD of `url` to its host and port, through `ip` when given.
// Healthy: an answer with status 200-399 or 404; the node carries the
// latency of that request (at least 1 ms). Anything else: nothing.
std::optional<EdgeNode> probe_node(const strings::Url& url, const std::optional<std::string>& ip,
                                   const ProbeSettings& settings = {}, std::stop_token stop = {});

// The system resolver's route alone, measured when it answers: always
// exactly one node, without an address, named by the host as written.
std::vector<EdgeNode> probe_direct(const strings::Url& url, const ProbeSettings& settings = {},
                                   std::stop_token stop = {});

// Probes the direct route and every candidate address (after looking up the
// candidate host names) at once, or, when requests to `url` go through a
// proxy, the direct route alone (the proxy connects by name, so addresses
// cannot be pinned and nothing is looked up here), and returns the healthy routes, fastest
// first, at most `limit` of them (0 counts as 1), with the "默认直连" route
// appended when no direct route made the cut. Never empty. Returns only
// after every lookup and probe has ended, within lookup_limit + timeout.
std::vector<EdgeNode> probe_edge_nodes(const strings::Url& url, const CandidateSources& sources, std::size_t limit,
                                       const ProbeSettings& settings = {}, std::stop_token stop = {});

}  // namespace qor::cf_cdn

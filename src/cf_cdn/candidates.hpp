#pragma once

#include <string>
#include <vector>

namespace qor::cf_cdn {

// Where edge routes may come from, in the order they are tried.
struct CandidateSources {
    std::vector<std::string> configured;       // cf_preferred_nodes: IPv4 literals or host names
    std::vector<std::string> preferred_hosts;  // the manifest's host names
    std::vector<std::string> preferred_ips;    // the manifest's IPv4 addresses
    std::vector<std::string> builtin_hosts;    // public host names answering with edge addresses
    std::vector<std::string> builtin_addresses;  // addresses inside the network's anycast ranges
};

// The given lists plus the built-in host names and addresses this launcher
// was built with (QOR_EDGE_HOSTS, QOR_EDGE_ADDRESSES; empty unless an
// operator sets them).
CandidateSources with_builtin_candidates(std::vector<std::string> configured, std::vector<std::string> preferred_hosts,
                                         std::vector<std::string> preferred_ips);

// Candidates before any lookup: IPv4 addresses as written and host names
// lower-cased, each trimmed, without repeats, in first-seen order. A
// configured IPv6 literal is dropped (routes are IPv4 only), as is a
// preferred address that is not an IPv4 literal; a preferred host is a host
// whatever its form, so an IPv4 literal there is looked up too.
struct CandidateLists {
    std::vector<std::string> addresses;
    std::vector<std::string> hosts;

    bool operator==(const CandidateLists&) const = default;
};
CandidateLists gather_candidates(const CandidateSources& sources);

}  // namespace qor::cf_cdn

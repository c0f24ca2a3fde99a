#include <gtest/gtest.h>

#include "cf_cdn/candidates.hpp"

using qor::cf_cdn::CandidateSources;
using qor::cf_cdn::gather_candidates;

// Only lists are built here; nothing is looked up or probed.
TEST(GatherCandidates, SortsTrimsAndDropsRepeatsInFirstSeenOrder) {
    CandidateSources sources;
    sources.configured = {" 127.0.0.7 ", "::1", "LocalHost", "", "  ", "127.0.0.7", "[::1]", "127.0.0.007",
                          "localhost:8443"};
    sources.preferred_ips = {"127.0.0.9", "localhost", "::2", "127.0.0.7"};
    sources.preferred_hosts = {"127.0.0.10", "LOCALHOST", "::3"};
    sources.builtin_hosts = {"localhost.", "localhost"};
    sources.builtin_addresses = {"127.0.0.11", "127.0.0.9", "not-an-address"};

    const auto gathered = gather_candidates(sources);
    EXPECT_EQ(gathered.addresses, (std::vector<std::string>{"127.0.0.7", "127.0.0.9", "127.0.0.11"}));
    // A configured IPv6 literal is dropped, but only when it is exactly one;
    // a preferred host stays a host whatever it looks like.
    EXPECT_EQ(gathered.hosts, (std::vector<std::string>{"localhost", "[::1]", "127.0.0.007", "localhost:8443",
                                                        "127.0.0.10", "::3", "localhost."}));
}

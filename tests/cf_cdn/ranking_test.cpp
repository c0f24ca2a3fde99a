#include <gtest/gtest.h>

#include "cf_cdn/ranking.hpp"
#include "edge_node_printer.hpp"

using qor::cf_cdn::default_direct_node;
using qor::cf_cdn::EdgeNode;
using qor::cf_cdn::rank_nodes;

namespace {

EdgeNode route(const std::string& ip, std::uint64_t ms) { return {ms, ip, std::nullopt}; }
EdgeNode direct(std::uint64_t ms) { return {ms, std::nullopt, std::nullopt}; }

}  // namespace

TEST(RankNodes, FastestFirstWithinTheLimitAndAlwaysADirectRoute) {
    const auto a = route("127.0.0.2", 40), b = route("127.0.0.3", 12), c = route("127.0.0.4", 40),
               d = route("127.0.0.5", 12), e = route("127.0.0.6", 7);
    struct Case {
        const char* what;
        std::vector<EdgeNode> finished;
        std::size_t limit;
        std::vector<EdgeNode> expected;
    };
    const Case cases[] = {
        {"equal latencies keep their finishing order", {a, b, c, d}, 8, {b, d, a, c, default_direct_node()}},
        {"the limit cuts after sorting", {a, b, c, d, e}, 3, {e, b, d, default_direct_node()}},
        {"a limit of 0 keeps one", {a, b}, 0, {b, default_direct_node()}},
        {"a kept direct route needs no fallback", {a, direct(20), b}, 3, {b, direct(20), a}},
        {"a direct route cut by the limit does", {a, direct(20), b}, 1, {b, default_direct_node()}},
        {"nothing healthy", {}, 8, {default_direct_node()}},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_nodes(c.finished, c.limit), c.expected) << c.what;
}

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "cf_cdn/node_pool.hpp"
#include "edge_node_printer.hpp"

using qor::cf_cdn::EdgeNode;
using qor::cf_cdn::NodePool;

namespace {

std::vector<EdgeNode> routes(std::size_t count) {
    std::vector<EdgeNode> nodes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i + 2);
        nodes.push_back(EdgeNode{10 + i, ip, std::nullopt});
    }
    return nodes;
}

}  // namespace

TEST(NodePool, PicksAmongTheLeastFailedBySelectorAndCursor) {
    struct Case {
        std::vector<std::uint32_t> failures;
        std::size_t cursor;
        std::uint64_t selector;
        std::size_t expected;
    };
    const Case cases[] = {
        {{0, 0, 1}, 0, 0, 0},
        {{0, 0, 1}, 0, 1, 1},
        {{0, 0, 1}, 0, 2, 0},
        {{0, 0, 1}, 1, 0, 1},  // the cursor shifts the parity
        {{0, 1, 1}, 1, 0, 0},  // a single least-failed route takes every selector
        {{0, 1, 1}, 1, 1, 0},
        {{3, 1, 1, 1}, 0, 5, 2},  // the first two of the least-failed, in index order
        {{3, 1, 1, 1}, 0, 4, 1},
        {{2, 2}, 1, std::numeric_limits<std::uint64_t>::max(), 0},  // the sum wraps to an even number
    };
    for (const auto& c : cases) {
        const NodePool pool(routes(c.failures.size()), NodePool::State{c.failures, c.cursor});
        const auto pick = pool.pick_node(c.selector);
        EXPECT_EQ(pick.index, c.expected) << "selector " << c.selector << " cursor " << c.cursor;
        EXPECT_EQ(pick.node, routes(c.failures.size())[c.expected]);
    }
}

TEST(NodePool, FailuresSteerAwayAndSuccessesForgive) {
    NodePool pool(routes(3), NodePool::State{{0, 0, 1}, 0});
    EXPECT_EQ(pool.pick_node(1).index, 1u);
    EXPECT_EQ(pool.pick_node(2).index, 0u);

    pool.record_node_failure(1);
    EXPECT_EQ(pool.state(), (NodePool::State{{0, 1, 1}, 1}));
    for (std::uint64_t selector = 0; selector < 6; ++selector) EXPECT_EQ(pool.pick_node(selector).index, 0u);

    pool.record_node_success(1);
    pool.record_node_success(0);  // already 0: stays
    EXPECT_EQ(pool.state(), (NodePool::State{{0, 0, 1}, 1}));

    // Outside the list: nothing changes, the cursor included.
    pool.record_node_failure(3);
    pool.record_node_success(3);
    EXPECT_EQ(pool.state(), (NodePool::State{{0, 0, 1}, 1}));

    // The cursor wraps at the node count.
    pool.record_node_failure(2);
    pool.record_node_failure(2);
    EXPECT_EQ(pool.state(), (NodePool::State{{0, 0, 3}, 0}));
}

TEST(NodePool, FailureCountSaturates) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    NodePool pool(routes(2), NodePool::State{{kMax - 1, 0}, 0});
    pool.record_node_failure(0);
    pool.record_node_failure(0);
    EXPECT_EQ(pool.state(), (NodePool::State{{kMax, 0}, 0}));
    pool.record_node_success(0);
    EXPECT_EQ(pool.state().failures[0], kMax - 1);
}

TEST(NodePool, EmptyListFallsBackToTheDirectRoute) {
    const NodePool pool({});
    ASSERT_EQ(pool.size(), 1u);
    const auto pick = pool.pick_node(7);
    EXPECT_EQ(pick.index, 0u);
    EXPECT_FALSE(pick.node.host);
    EXPECT_EQ(pick.node.latency_ms, qor::cf_cdn::kLatencyNotMeasured);
    EXPECT_FALSE(pick.node.address);
}

TEST(NodePool, WorkersSharingThePoolLoseNoCount) {
    NodePool pool(routes(3));
    constexpr int kRounds = 20000;
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&pool, w] {
            for (int i = 0; i < kRounds; ++i) {
                const auto pick = pool.pick_node(static_cast<std::uint64_t>(i + w));
                pool.record_node_failure(pick.index);
                pool.record_node_success(pick.index);
            }
        });
    }
    workers.clear();
    EXPECT_EQ(pool.state(), (NodePool::State{{0, 0, 0}, (4 * kRounds) % 3}));
}

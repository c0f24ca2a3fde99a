#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cf_cdn/edge_node.hpp"

namespace qor::cf_cdn {

// The routes of one full install, shared by its download workers and its
// progress reporter. Workers spread over the two routes with the fewest
// failures and drift away from a route as its failures grow. Every
// operation holds the pool's lock for its whole duration, and no other.
class NodePool {
public:
    struct State {
        std::vector<std::uint32_t> failures;  // one per node, saturating at 2^32 - 1
        std::size_t cursor = 0;               // advances with every charged failure

        bool operator==(const State&) const = default;
    };
    struct Pick {
        std::size_t index = 0;
        EdgeNode node;
    };

    // An empty list gets the "默认直连" route, so there is always one to pick.
    explicit NodePool(std::vector<EdgeNode> nodes);
    // Continues from earlier counts; `state.failures` is fitted to the node count.
    NodePool(std::vector<EdgeNode> nodes, State state);
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Among the least-failed routes (ascending index), the second when there
    // are two or more and selector + cursor is odd, otherwise the first.
    Pick pick_node(std::uint64_t selector) const;
    // An index outside the list changes nothing.
    void record_node_failure(std::size_t index);
    void record_node_success(std::size_t index);

    std::size_t size() const { return nodes_.size(); }
    State state() const;

private:
    mutable std::mutex mutex_;
    const std::vector<EdgeNode> nodes_;
    State state_;
};

}  // namespace qor::cf_cdn

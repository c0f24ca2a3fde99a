/*
 * Keeps a failure count per route and a rotating cursor under one mutex, so concurrent workers can
 * pick routes and report outcomes. pick_node only reads the state. record_node_failure and
 * record_node_success adjust a count, and each failure also advances the cursor, which changes
 * which of the two least-failed routes a given selector gets.
 */
#include "cf_cdn/node_pool.hpp"

#include <algorithm>
#include <limits>

namespace qor::cf_cdn {
namespace {

// Guarantees at least one node, which the modulo in the constructor and min_element in pick_node
// both rely on.
std::vector<EdgeNode> never_empty(std::vector<EdgeNode> nodes) {
    if (nodes.empty()) nodes.push_back(default_direct_node());
    return nodes;
}

}  // namespace

NodePool::NodePool(std::vector<EdgeNode> nodes) : NodePool(std::move(nodes), State{}) {}

NodePool::NodePool(std::vector<EdgeNode> nodes, State state)
    : nodes_(never_empty(std::move(nodes))), state_(std::move(state)) {
    // Saved state may come from a different node count: extra counts are cut, missing ones start
    // at zero, and the cursor wraps into range.
    state_.failures.resize(nodes_.size(), 0);
    state_.cursor %= nodes_.size();
}

NodePool::Pick NodePool::pick_node(std::uint64_t selector) const {
    std::lock_guard lock(mutex_);
    // Example: failures {2,0,1,0} give fewest 0, first 1 and second 3; selector 4 with cursor 1
    // sums to odd, so index 3 is chosen.
    const std::uint32_t fewest = *std::min_element(state_.failures.begin(), state_.failures.end());
    std::size_t first = nodes_.size();
    std::size_t second = nodes_.size();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (state_.failures[i] != fewest) continue;
        if (first == nodes_.size()) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
    // Unsigned wrap-around keeps the parity of the sum.
    const bool odd = ((selector + state_.cursor) & 1u) != 0;
    const std::size_t chosen = (second != nodes_.size() && odd) ? second : first;
    return Pick{chosen, nodes_[chosen]};
}

void NodePool::record_node_failure(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= nodes_.size()) return;
    // The count stops at the maximum instead of wrapping to zero, which would make the worst route
    // look best.
    if (state_.failures[index] != std::numeric_limits<std::uint32_t>::max()) ++state_.failures[index];
    state_.cursor = (state_.cursor + 1) % nodes_.size();
}

void NodePool::record_node_success(std::size_t index) {
    std::lock_guard lock(mutex_);
    // A success lowers the count by one and never below zero, so a route recovers gradually rather
    // than at once.
    if (index < nodes_.size() && state_.failures[index] > 0) --state_.failures[index];
}

NodePool::State NodePool::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace qor::cf_cdn

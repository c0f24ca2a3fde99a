#include "cf_cdn/ranking.hpp"

#include <algorithm>

namespace qor::cf_cdn {

std::vector<EdgeNode> rank_nodes(std::vector<EdgeNode> nodes, std::size_t limit) {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const EdgeNode& a, const EdgeNode& b) { return a.latency_ms < b.latency_ms; });
    nodes.resize(std::min(nodes.size(), std::max<std::size_t>(limit, 1)));
    // The download can always fall back to the system resolver's address.
    if (std::none_of(nodes.begin(), nodes.end(), [](const EdgeNode& n) { return n.is_direct(); })) {
        nodes.push_back(default_direct_node());
    }
    return nodes;
}

}  // namespace qor::cf_cdn

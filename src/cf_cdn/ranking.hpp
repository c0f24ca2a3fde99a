#pragma once

#include <cstddef>
#include <vector>

#include "cf_cdn/edge_node.hpp"

namespace qor::cf_cdn {

// A probe's result from its healthy routes, given in the order their probes
// finished: fastest first (equal latencies keep that order), at most `limit`
// routes (0 counts as 1), and the "默认直连" route appended when none of them
// is a direct route. Never empty.
std::vector<EdgeNode> rank_nodes(std::vector<EdgeNode> healthy_in_finish_order, std::size_t limit);

}  // namespace qor::cf_cdn

/*
 * Formats a route for logs: its address, else "direct to" its host, else "direct", plus "(Nms)"
 * when measured.
 */
#include "cf_cdn/edge_node.hpp"

#include <fmt/format.h>

namespace qor::cf_cdn {

std::string log_label(const EdgeNode& node) {
    const std::string where = node.address ? *node.address : node.host ? "direct to " + *node.host : "direct";
    return node.measured() ? fmt::format("{} ({}ms)", where, node.latency_ms) : where;
}

}  // namespace qor::cf_cdn

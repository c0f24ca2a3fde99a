#pragma once

#include <ostream>

#include "cf_cdn/edge_node.hpp"

namespace qor::cf_cdn {

// Readable failure messages for routes and route lists.
inline void PrintTo(const EdgeNode& node, std::ostream* os) {
    *os << "{" << node.label << ", " << node.latency_ms << " ms, " << node.address.value_or("direct") << "}";
}

}  // namespace qor::cf_cdn

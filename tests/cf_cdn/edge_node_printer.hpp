#pragma once

#include <ostream>

#include "cf_cdn/edge_node.hpp"

namespace qor::cf_cdn {

// Readable failure messages for routes and route lists.
inline void PrintTo(const EdgeNode& node, std::ostream* os) {
    *os << "{" << log_label(node) << "}";
}

}  // namespace qor::cf_cdn

#pragma once

#include <string_view>

namespace qor::network {

// Strict literal checks: dotted-quad IPv4 (no leading zeros), and IPv6 in
// its textual forms (one "::", an optional trailing IPv4 part, no zone).
bool is_ipv4_literal(std::string_view text);
bool is_ipv6_literal(std::string_view text);

}  // namespace qor::network

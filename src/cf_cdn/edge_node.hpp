#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qor::cf_cdn {

// Latency of a route that was not measured (the fallback routes).
inline constexpr std::uint64_t kLatencyNotMeasured = std::numeric_limits<std::uint64_t>::max();

// One route to the download host. The player sees it by its facts (the
// address or the host, and the latency), in words of their language.
struct EdgeNode {
    std::uint64_t latency_ms = kLatencyNotMeasured;
    std::optional<std::string> address;  // dotted IPv4; none: wherever the system resolver says
    std::optional<std::string> host;     // a direct route named by its host (no edge acceleration)

    bool is_direct() const { return !address.has_value(); }
    bool measured() const { return latency_ms != kLatencyNotMeasured; }
    bool operator==(const EdgeNode&) const = default;
};

// What remains when no probe answered: the system resolver's route, unmeasured.
inline EdgeNode default_direct_node() { return EdgeNode{}; }

// The route in a log line (the player's words come from the text tables).
std::string log_label(const EdgeNode& node);

}  // namespace qor::cf_cdn

#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qor::cf_cdn {

// Latency of a route that was not measured (the fallback routes).
inline constexpr std::uint64_t kLatencyNotMeasured = std::numeric_limits<std::uint64_t>::max();

// Route labels the player sees in the status line and in messages.
// The fallback route when no probe answered: the system resolver's address.
inline constexpr std::string_view kDefaultDirectLabel = "默认直连";
// A measured route: the address (or the label above) and its latency.
inline constexpr std::string_view kMeasuredLabel = "{} ({}ms)";
// The system resolver's route to a named host, measured or not.
inline constexpr std::string_view kHostDirectMeasuredLabel = "国内高速直连 {} ({}ms)";
inline constexpr std::string_view kHostDirectLabel = "国内直连 {}";

// Every label text above, for the glyphs the window prepares at start.
inline constexpr std::string_view kAllLabels[] = {kDefaultDirectLabel, kMeasuredLabel, kHostDirectMeasuredLabel,
                                                  kHostDirectLabel};

// One route to the download host.
struct EdgeNode {
    std::string label;                                // what the player sees; also named in messages
    std::uint64_t latency_ms = kLatencyNotMeasured;
    std::optional<std::string> address;               // dotted IPv4; none: wherever the system resolver says

    bool is_direct() const { return !address.has_value(); }
    bool operator==(const EdgeNode&) const = default;
};

// What remains when no probe answered: the system resolver's route, unmeasured.
inline EdgeNode default_direct_node() {
    return EdgeNode{std::string(kDefaultDirectLabel), kLatencyNotMeasured, std::nullopt};
}

}  // namespace qor::cf_cdn

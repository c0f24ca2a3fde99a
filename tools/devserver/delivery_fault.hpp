#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_message.hpp"

namespace qor::devserver {

// Deliberate misbehaviour of the content and update routes, so a client can
// be tried against a broken route. One vocabulary for both; the game API
// keeps its own (FaultMode).
struct DeliveryFault {
    bool refuse_connections = false;  // connections are reset at once (address-wide rules only)
    bool forbid_head = false;         // HEAD answers 403
    std::optional<int> status;        // every request answers this status; 416 names the file size
    bool ignore_range = false;        // Range is ignored: 200 with the whole file
    BodyShaping body;                 // framing, stall, cut, pace, wrong bytes

    bool operator==(const DeliveryFault&) const = default;
};

struct DeliveryFaultRule {
    std::string address;      // empty: every address
    std::string path_prefix;  // empty: every path
    DeliveryFault fault;
};

// A comma-separated list of words: none, refuse, head-403, status=N,
// ignore-range, stall-after=N, cut-after=N, rate=N (bytes per second),
// corrupt, empty-reply, chunked, no-length.
std::expected<DeliveryFault, std::string> parse_delivery_fault(std::string_view words);

// "WORDS@ADDRESS" or "WORDS@ADDRESS/PATH-PREFIX"; "*" as the address means every one.
std::expected<DeliveryFaultRule, std::string> parse_delivery_fault_rule(std::string_view text);

// The rules in force, changed while the server runs.
class DeliveryFaults {
public:
    // Replaces the rule of the same address and prefix.
    void set(DeliveryFaultRule rule);
    void clear();
    // The most specific rule for a request: an exact address beats every
    // address, then the longer prefix wins. No rule: a well-behaved route.
    DeliveryFault find(std::string_view address, std::string_view path) const;
    bool refuses_connections(std::string_view address) const;

private:
    mutable std::mutex mutex_;
    std::vector<DeliveryFaultRule> rules_;
};

}  // namespace qor::devserver

/*
 * Reads the --delivery-fault vocabulary into DeliveryFault values and keeps the live set of rules
 * that the content and update routes consult. parse_delivery_fault_rule splits off the address and
 * optional path prefix and hands the word list to parse_delivery_fault. DeliveryFaults keeps rules
 * under a mutex, one per address and prefix, and find picks the most specific match for each
 * request.
 */
#include "delivery_fault.hpp"

#include <charconv>

namespace qor::devserver {
namespace {

// The whole text must be decimal digits; empty, signed, trailing or out-of-range text gives
// nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<DeliveryFault, std::string> parse_delivery_fault(std::string_view words) {
    DeliveryFault fault;
    if (words.empty()) return std::unexpected("no fault named");
    // Words combine: "corrupt,rate=1000" sets both. Flags only accumulate, while a later status or
    // framing word overwrites an earlier one. A trailing comma just ends the loop, but an empty
    // word between two commas is an unknown fault.
    while (!words.empty()) {
        const auto comma = words.find(',');
        const std::string_view word = words.substr(0, comma);
        words = comma == std::string_view::npos ? std::string_view{} : words.substr(comma + 1);

        const auto eq = word.find('=');
        const std::string_view name = word.substr(0, eq);
        const std::optional<std::string_view> value =
            eq == std::string_view::npos ? std::nullopt : std::optional(word.substr(eq + 1));
        // A missing "=N" and an empty or non-numeric count all give the same "needs a count"
        // message.
        const auto count = [&]() -> std::expected<std::uint64_t, std::string> {
            auto n = value ? parse_count(*value) : std::nullopt;
            if (!n) return std::unexpected(std::string(name) + " needs a count (" + std::string(name) + "=N)");
            return *n;
        };
        const auto flag = [&](bool& target) -> std::expected<void, std::string> {
            if (value) return std::unexpected(std::string(name) + " takes no value");
            target = true;
            return {};
        };

        std::expected<void, std::string> ok;
        // none sets nothing; on its own it yields the default, well-behaved fault.
        if (name == "none") {
            if (value) return std::unexpected("none takes no value");
        } else if (name == "refuse") {
            ok = flag(fault.refuse_connections);
        } else if (name == "head-403") {
            ok = flag(fault.forbid_head);
        } else if (name == "ignore-range") {
            ok = flag(fault.ignore_range);
        } else if (name == "corrupt") {
            ok = flag(fault.body.corrupt);
        } else if (name == "empty-reply") {
            ok = flag(fault.body.empty_reply);
        } else if (name == "chunked" || name == "no-length") {
            if (value) return std::unexpected(std::string(name) + " takes no value");
            fault.body.framing =
                name == "chunked" ? BodyShaping::Framing::Chunked : BodyShaping::Framing::CloseDelimited;
        } else if (name == "status") {
            auto n = count();
            // Any status from 200 to 599 is accepted, e.g. status=503.
            if (!n || *n < 200 || *n > 599) return std::unexpected("status needs a code 200-599 (status=N)");
            fault.status = static_cast<int>(*n);
        } else if (name == "stall-after" || name == "cut-after" || name == "rate") {
            auto n = count();
            if (!n) return std::unexpected(n.error());
            // stall-after=0 and cut-after=0 are accepted; only rate must be at least 1.
            if (name == "stall-after") fault.body.stall_after = *n;
            if (name == "cut-after") fault.body.cut_after = *n;
            if (name == "rate") {
                if (*n == 0) return std::unexpected("rate needs at least 1 byte per second");
                fault.body.bytes_per_second = *n;
            }
        } else {
            return std::unexpected("unknown fault \"" + std::string(word) +
                                   "\" (none, refuse, head-403, status=N, ignore-range, stall-after=N, "
                                   "cut-after=N, rate=N, corrupt, empty-reply, chunked, no-length)");
        }
        if (!ok) return std::unexpected(ok.error());
    }
    return fault;
}

std::expected<DeliveryFaultRule, std::string> parse_delivery_fault_rule(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return std::unexpected("expected FAULTS@ADDRESS[/PATH-PREFIX]");
    auto fault = parse_delivery_fault(text.substr(0, at));
    if (!fault) return std::unexpected(fault.error());
    const std::string_view where = text.substr(at + 1);
    const auto slash = where.find('/');
    DeliveryFaultRule rule;
    rule.address = std::string(where.substr(0, slash));
    // "*" is stored as the empty address, which find treats as every address.
    if (rule.address == "*") rule.address.clear();
    if (slash != std::string_view::npos) rule.path_prefix = std::string(where.substr(slash));
    // Checked after the words parse, so a bad word is reported before a missing address.
    if (where.substr(0, slash).empty()) return std::unexpected("expected an address (or *) after @");
    rule.fault = *fault;
    return rule;
}

void DeliveryFaults::set(DeliveryFaultRule rule) {
    std::lock_guard lock(mutex_);
    // At most one rule per address and prefix pair; the new rule replaces any old one.
    std::erase_if(rules_, [&](const DeliveryFaultRule& r) {
        return r.address == rule.address && r.path_prefix == rule.path_prefix;
    });
    rules_.push_back(std::move(rule));
}

void DeliveryFaults::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

DeliveryFault DeliveryFaults::find(std::string_view address, std::string_view path) const {
    std::lock_guard lock(mutex_);
    const DeliveryFaultRule* best = nullptr;
    const auto rank = [](const DeliveryFaultRule& r) {
        return std::pair(!r.address.empty(), r.path_prefix.size());
    };
    for (const auto& rule : rules_) {
        if (!rule.address.empty() && rule.address != address) continue;
        if (!path.starts_with(rule.path_prefix)) continue;
        if (!best || rank(rule) > rank(*best)) best = &rule;
    }
    return best ? best->fault : DeliveryFault{};
}

bool DeliveryFaults::refuses_connections(std::string_view address) const {
    // The empty path matches only rules with an empty prefix, so only address-wide rules can
    // refuse connections.
    return find(address, "").refuse_connections;
}

}  // namespace qor::devserver

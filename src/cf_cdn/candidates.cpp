/*
 * Turns the raw candidate lists into two lists without repeats, addresses and host names, ready
 * for lookup and probing. with_builtin_candidates appends the build-time host and address lists to
 * the caller's three lists. gather_candidates then walks the five sources in a fixed order
 * (configured, preferred addresses, preferred hosts, built-in hosts, built-in addresses), so
 * entries from earlier sources keep the front places.
 */
#include "cf_cdn/candidates.hpp"

#include <algorithm>
#include <string_view>

#include "build_settings.hpp"
#include "network/ip_address.hpp"
#include "strings/utf8.hpp"

namespace qor::cf_cdn {
namespace {

// A linear search keeps only the first occurrence and its place; the comparison is exact, so hosts
// must be lower-cased before they get here.
void add_unique(std::vector<std::string>& list, std::string entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

template <typename Range>
std::vector<std::string> to_strings(const Range& range) {
    return std::vector<std::string>(range.begin(), range.end());
}

}  // namespace

CandidateSources with_builtin_candidates(std::vector<std::string> configured, std::vector<std::string> preferred_hosts,
                                         std::vector<std::string> preferred_ips) {
    return CandidateSources{std::move(configured), std::move(preferred_hosts), std::move(preferred_ips),
                            to_strings(build_settings::kEdgeHosts), to_strings(build_settings::kEdgeAddresses)};
}

CandidateLists gather_candidates(const CandidateSources& sources) {
    CandidateLists out;
    // Trims each raw entry and hands on only the non-empty ones, so a list of blanks adds nothing.
    const auto each = [](const std::vector<std::string>& list, auto take) {
        for (const auto& raw : list) {
            const std::string_view entry = strings::trim_unicode_space(raw);
            if (!entry.empty()) take(entry);
        }
    };
    const auto add_host = [&](std::string_view host) { add_unique(out.hosts, strings::to_lower_ascii(host)); };
    const auto add_address_if_ipv4 = [&](std::string_view entry) {
        if (network::is_ipv4_literal(entry)) add_unique(out.addresses, std::string(entry));
    };

    // A configured IPv4 literal goes straight to addresses, an IPv6 literal is dropped and
    // anything else is a host; e.g. " CDN.Example " becomes host "cdn.example".
    each(sources.configured, [&](std::string_view entry) {
        if (network::is_ipv4_literal(entry)) {
            add_unique(out.addresses, std::string(entry));
        } else if (!network::is_ipv6_literal(entry)) {
            add_host(entry);
        }
    });
    each(sources.preferred_ips, add_address_if_ipv4);
    each(sources.preferred_hosts, add_host);
    each(sources.builtin_hosts, add_host);
    each(sources.builtin_addresses, add_address_if_ipv4);
    return out;
}

}  // namespace qor::cf_cdn

/*
 * Extracts the host and port from an http or https address. It strips the scheme, then the path,
 * query and fragment, then any user information, and finally splits either a bracketed IPv6 form
 * or a host:port form. Any explicit port passes through parse_port.
 */
#include "cf_cdn/host_port.hpp"

#include <charconv>

#include "text/utf8.hpp"

namespace qor::cf_cdn {
namespace {

// A decimal port from 0 to 65535: digits only, no sign, no white space.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Checking every character first means from_chars sees only digits; a digit string too long
    // for unsigned shows up in ec, and "70000" fails the 65535 check.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

}  // namespace

std::optional<HostPort> split_host_port(std::string_view address) {
    std::string_view rest = text::trim_unicode_space(address);
    std::uint16_t default_port = 0;
    if (rest.starts_with("https://")) {
        default_port = 443;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        default_port = 80;
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }

    // Example: "user@Host:8080/a?b#c" left after the scheme becomes "user@Host:8080", then
    // "Host:8080" once everything up to the last "@" is dropped.
    std::string_view authority = cut_at(cut_at(cut_at(rest, '/'), '?'), '#');
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;

    // A bracketed host keeps its colons: "[::1]:8443" gives "::1" and 8443. Text after "]" that
    // does not start with ":" is ignored.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        HostPort out{std::string(authority.substr(1, close - 1)), default_port};
        const std::string_view after = authority.substr(close + 1);
        if (after.starts_with(':')) {
            const auto port = parse_port(after.substr(1));
            if (!port) return std::nullopt;
            out.port = *port;
        }
        return out;
    }

    // Only a valid port after the last colon splits the authority; otherwise the whole authority
    // is the host, so "a:b" stays host "a:b" with the scheme's port.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (const auto port = parse_port(authority.substr(colon + 1))) {
            return HostPort{std::string(authority.substr(0, colon)), *port};
        }
    }
    return HostPort{std::string(authority), default_port};
}

}  // namespace qor::cf_cdn

/*
 * Turns the proxy field of the configuration into a ProxySetting and back. parse_proxy_setting
 * trims the text first. An empty string yields the system setting, and "direct" in any case yields
 * direct. Anything else is parsed as an address with a scheme, an optional login, a host and a
 * port, stopping at the first ProxyProblem. message gives each problem's English text, which
 * parse_config prefixes with "proxy: ", and proxy_problem_text gives the same problem from the
 * interface's text table. shown, address and stored render a setting for display, for use and for
 * the file; stored writes the user name but never the password.
 */
#include "config/proxy_setting.hpp"

#include <fmt/format.h>

#include <charconv>

#include "strings/utf8.hpp"
#include "texts/fill.hpp"

namespace qor::config {
namespace {

std::string_view scheme_of(ProxySetting::Kind kind) { return kind == ProxySetting::Kind::Socks5h ? "socks5h" : "http"; }

// A host containing a colon, as an IPv6 host does, is wrapped in brackets again, since parsing
// stores it without them.
std::string host_form(const std::string& host) {
    return host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
}

// Accepts both cases; -1 marks a non-digit and also serves as the IPv6 character test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Rejects raw spaces and control characters, then turns each %XX into its byte. "p%40ss" becomes
// "p@ss", while "%4" or "%zz" gives LoginEscape. `password` only marks which part the problem
// names.
std::expected<std::string, ProxyProblem> percent_decoded(std::string_view text, bool password) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == ' ') {
            return std::unexpected(ProxyProblem{ProxyProblem::Kind::LoginCharacter, password});
        }
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::unexpected(ProxyProblem{ProxyProblem::Kind::LoginEscape, password});
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Keeps unreserved characters and writes any other byte as uppercase %XX. "a b" becomes "a%20b",
// which percent_decoded turns back into the same name.
std::string percent_encoded_user(std::string_view user) {
    std::string out;
    for (unsigned char c : user) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

bool host_character(char c) {
    // Only lowercase letters are listed because hosts are lowered before this test. ':' is absent,
    // so an unbracketed IPv6 host fails here.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Problems raised through this helper always name the user name rather than the password.
std::unexpected<ProxyProblem> problem(ProxyProblem::Kind kind, std::string character = {}) {
    return std::unexpected(ProxyProblem{kind, false, std::move(character)});
}

// The character at `at` as it can be shown: a whole UTF-8 sequence, a
// control character as its escape.
std::string character_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7f) return fmt::format("\\x{:02x}", c);
    std::size_t n = 1;
    while (c >= 0x80 && n < 4 && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
    return std::string(text.substr(at, n));
}

}  // namespace

std::string ProxyProblem::message() const {
    const std::string_view what = in_password ? "password" : "user name";
    switch (kind) {
        case Kind::Scheme: return "a proxy is \"direct\", http://host:port or socks5h://host:port";
        case Kind::Path: return "a proxy address has no path";
        case Kind::LoginCharacter: return fmt::format("the proxy {} contains a space or control character", what);
        case Kind::LoginEscape: return fmt::format("the proxy {} has a broken % escape", what);
        case Kind::PasswordWithoutUser: return "a proxy password needs a user name";
        case Kind::BrokenIpv6: return "a proxy address has a broken IPv6 host";
        case Kind::NoPort: return "a proxy address needs a port (host:port)";
        case Kind::NoHost: return "a proxy address needs a host";
        case Kind::HostCharacter: return fmt::format("a proxy host may not contain `{}`", character);
        case Kind::PortRange: return "a proxy port is a number from 1 to 65535";
    }
    // Reached only for a kind outside the enumerators.
    return "a proxy address that cannot be used";
}

std::string proxy_problem_text(const ProxyProblem& problem, const texts::StatusTexts& t) {
    using Kind = ProxyProblem::Kind;
    switch (problem.kind) {
        case Kind::Scheme: return std::string(t.proxy_needs_scheme);
        case Kind::Path: return std::string(t.proxy_has_path);
        case Kind::LoginCharacter: return std::string(t.proxy_login_character);
        case Kind::LoginEscape: return std::string(t.proxy_login_escape);
        case Kind::PasswordWithoutUser: return std::string(t.proxy_password_without_user);
        case Kind::BrokenIpv6: return std::string(t.proxy_broken_ipv6);
        case Kind::NoPort: return std::string(t.proxy_needs_port);
        case Kind::NoHost: return std::string(t.proxy_needs_host);
        case Kind::HostCharacter: return texts::fill_in(t.proxy_host_character, problem.character);
        case Kind::PortRange: return std::string(t.proxy_port_range);
    }
    return std::string(t.proxy_needs_scheme);
}

std::string ProxySetting::shown() const {
    switch (mode) {
        case Mode::System: return "system proxy settings";
        case Mode::Direct: return "direct";
        case Mode::Address: break;
    }
    return address();
}

// Leaves out the user name and password, unlike stored.
std::string ProxySetting::address() const {
    return fmt::format("{}://{}:{}", scheme_of(kind), host_form(host), port);
}

std::string ProxySetting::stored() const {
    switch (mode) {
        case Mode::System: return "";
        case Mode::Direct: return "direct";
        case Mode::Address: break;
    }
    // The password is never written; only a user name, percent-encoded, comes before the host.
    const std::string user_part = user.empty() ? "" : percent_encoded_user(user) + "@";
    return fmt::format("{}://{}{}:{}", scheme_of(kind), user_part, host_form(host), port);
}

std::expected<ProxySetting, ProxyProblem> parse_proxy_setting(std::string_view text) {
    using Kind = ProxyProblem::Kind;
    text = strings::trim_unicode_space(text);
    ProxySetting proxy;
    if (text.empty()) return proxy;
    if (strings::to_lower_ascii(text) == "direct") {
        proxy.mode = ProxySetting::Mode::Direct;
        return proxy;
    }
    proxy.mode = ProxySetting::Mode::Address;
    const std::string lowered = strings::to_lower_ascii(text.substr(0, 10));
    if (lowered.starts_with("http://")) {
        text.remove_prefix(7);
    } else if (lowered.starts_with("socks5h://")) {
        proxy.kind = ProxySetting::Kind::Socks5h;
        text.remove_prefix(10);
    } else {
        return problem(Kind::Scheme);
    }
    if (text.ends_with('/')) text.remove_suffix(1);
    if (text.find_first_of("/?#") != std::string_view::npos) {
        return problem(Kind::Path);
    }
    std::string_view authority = text;
    // The last '@' splits the login from the host, so a raw '@' may appear in the login. Within
    // the login the first ':' divides user from password, so a password may hold ':' but a user
    // name may not.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const auto colon = userinfo.find(':');
        auto user = percent_decoded(userinfo.substr(0, colon), false);
        if (!user) return std::unexpected(user.error());
        proxy.user = std::move(*user);
        if (colon != std::string_view::npos) {
            auto password = percent_decoded(userinfo.substr(colon + 1), true);
            if (!password) return std::unexpected(password.error());
            proxy.password = std::move(*password);
        }
        if (proxy.user.empty()) return problem(Kind::PasswordWithoutUser);
    }

    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // close == 1 is the empty "[]".
        if (close == std::string_view::npos || close == 1) return problem(Kind::BrokenIpv6);
        const std::string_view inside = authority.substr(1, close - 1);
        for (char c : inside) {
            if (hex_value(c) < 0 && c != ':' && c != '.') return problem(Kind::BrokenIpv6);
        }
        proxy.host = strings::to_lower_ascii(inside);
        const std::string_view after = authority.substr(close + 1);
        if (!after.starts_with(':')) return problem(Kind::NoPort);
        port_text = after.substr(1);
    } else {
        // The last colon separates the port: "Example.com:8080" gives host "example.com" and port
        // text "8080".
        const auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) return problem(Kind::NoPort);
        proxy.host = strings::to_lower_ascii(authority.substr(0, colon));
        port_text = authority.substr(colon + 1);
        if (proxy.host.empty()) return problem(Kind::NoHost);
        for (std::size_t i = 0; i < proxy.host.size(); ++i) {
            if (!host_character(proxy.host[i])) return problem(Kind::HostCharacter, character_at(proxy.host, i));
        }
    }
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars rejects a sign, and overflow sets ec. Together with the full-consumption and
    // range checks, this makes "", "80x", "0" and "65536" all give PortRange.
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
        return problem(Kind::PortRange);
    }
    proxy.port = static_cast<std::uint16_t>(port);
    return proxy;
}

}  // namespace qor::config

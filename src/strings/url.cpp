#include "strings/url.hpp"

#include <charconv>

#include "strings/utf8.hpp"

namespace qor::strings {
namespace {

// A decimal port from 0 to 65535: digits only, no sign, no white space.
std::optional<std::uint16_t> parse_port(std::string_view text) {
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

std::uint16_t default_port(bool secure) { return secure ? 443 : 80; }

}  // namespace

std::optional<Url> Url::parse(std::string_view address) {
    Url url;
    std::string_view rest = strings::trim_unicode_space(address);
    url.text_ = std::string(rest);
    if (rest.starts_with("https://")) {
        url.secure_ = true;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    url.port_ = default_port(url.secure_);

    std::string_view authority = cut_at(cut_at(cut_at(rest, '/'), '?'), '#');
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;

    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        url.host_ = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            const auto port = after.starts_with(':') ? parse_port(after.substr(1)) : std::nullopt;
            if (!port) return std::nullopt;
            url.port_ = *port;
        }
        return url;
    }

    url.host_ = std::string(authority);
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (const auto port = parse_port(authority.substr(colon + 1))) {
            url.host_ = std::string(authority.substr(0, colon));
            url.port_ = *port;
        }
    }
    if (url.host_.empty()) return std::nullopt;
    return url;
}

std::string Url::origin() const {
    std::string out = secure_ ? "https://" : "http://";
    out += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if (port_ != default_port(secure_)) out += ":" + std::to_string(port_);
    return out;
}

bool Url::same_host(const Url& other) const {
    return strings::to_lower_ascii(host_) == strings::to_lower_ascii(other.host_);
}

std::string join_url(std::string_view base, std::string_view path) {
    base = strings::trim_unicode_space(base);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string out(base);
    out += '/';
    out += path;
    return out;
}

}  // namespace qor::strings

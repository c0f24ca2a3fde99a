/*
 * Works out which proxy, if any, the current user's Internet settings give for a scheme and host.
 * system_proxy reads the static proxy and bypass strings. It returns none when there is no proxy
 * or when the host matches a bypass entry; otherwise it picks an entry for the scheme. An
 * auto-config URL is read but only freed.
 */
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "*" in a bypass entry stands for any run of characters: matched in one
// pass, going back only to the last "*" seen.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // star marks the last '*' and resume the text position being retried: "*.corp" against
    // "a.b.corp" fails from "a" and from ".b", then matches from ".corp".
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The bypass list of the Internet settings: entries separated by ";" or
// white space, "<local>" for names without a dot, "*" as a wildcard.
bool bypassed(std::string_view list, const std::string& host) {
    std::size_t entries = 0;
    // At most 256 entries are looked at, and an entry over 64 characters is never tried as a
    // pattern.
    while (!list.empty() && entries++ < 256) {
        const auto end = list.find_first_of("; \t");
        const std::string entry = lower(list.substr(0, end));
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry.empty()) continue;
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
            continue;
        }
        if (entry.size() <= 64 && wildcard_match(entry, host)) return true;
    }
    return false;
}

// The proxy list: "host:port" for every scheme, or "scheme=host:port"
// entries separated by ";" (http, https, socks).
std::optional<std::string> pick(std::string_view list, std::string_view scheme) {
    std::optional<std::string> any;
    while (!list.empty()) {
        const auto end = list.find_first_of("; \t");
        const std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry.empty()) continue;
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (!any) any = std::string(entry);
            continue;
        }
        const std::string kind = lower(entry.substr(0, eq));
        const std::string_view where = entry.substr(eq + 1);
        if (where.empty()) continue;
        if (kind == scheme) return where.find("://") == std::string_view::npos ? "http://" + std::string(where) : std::string(where);
        if (kind == "socks" && !any) any = "socks5h://" + std::string(where);
    }
    return any;
}

}  // namespace

std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    std::string proxy;
    std::string bypass;
    if (config.lpszProxy) proxy = narrow(config.lpszProxy);
    if (config.lpszProxyBypass) bypass = narrow(config.lpszProxyBypass);
    if (config.lpszProxy) GlobalFree(config.lpszProxy);
    if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
    if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
    // Bypass entries are lowercased in bypassed and the host here, so matching ignores case.
    if (proxy.empty() || bypassed(bypass, lower(host))) return std::nullopt;
    return pick(proxy, scheme);
}

}  // namespace qor::platform

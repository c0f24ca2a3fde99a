#include "network/proxy_route.hpp"

#include <atomic>

#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/url.hpp"
#include "strings/utf8.hpp"

namespace qor::network {
namespace {

// A proxy from the system's settings: "host:port" means an HTTP proxy, and
// a SOCKS5 proxy has the proxy resolve names too, as with the player's own.
std::optional<config::ProxySetting> system_setting(std::string_view url) {
    const auto parsed = strings::Url::parse(url);
    if (!parsed) return std::nullopt;
    const std::string_view scheme = url.starts_with("https://") ? "https" : "http";
    const auto text = platform::system_proxy(scheme, strings::to_lower_ascii(parsed->host()));
    if (!text) return std::nullopt;
    std::string written(strings::trim_unicode_space(*text));
    if (strings::to_lower_ascii(written).starts_with("socks5://")) written = "socks5h://" + written.substr(9);
    if (written.find("://") == std::string::npos) written = "http://" + written;
    auto proxy = config::parse_proxy_setting(written);
    if (!proxy || proxy->mode != config::ProxySetting::Mode::Address) {
        // Said once, and without the setting itself: it may hold a password.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            log::warn(log::target::kRoot, "The system's proxy setting is not usable ({}); connecting directly",
                      proxy ? std::string("not an address") : proxy.error().message());
        }
        return std::nullopt;
    }
    return *proxy;
}

}  // namespace

std::optional<config::ProxySetting> proxy_route(const config::ProxySetting& setting, std::string_view url) {
    switch (setting.mode) {
        case config::ProxySetting::Mode::Direct: return std::nullopt;
        case config::ProxySetting::Mode::Address: return setting;
        case config::ProxySetting::Mode::System: break;
    }
    return system_setting(url);
}

}  // namespace qor::network

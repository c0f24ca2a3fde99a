#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/proxy_setting.hpp"

namespace qor::network {

// The proxy one request goes through.
struct ProxyRoute {
    config::ProxySetting proxy;  // mode Address
    // The proxy as messages name it ("socks5h://127.0.0.1:1080"); never a password.
    std::string shown() const { return proxy.shown(); }
};

// Where a request to `url` goes out under `setting`: the player's proxy, the
// one the system's settings name for the address, or nothing (direct). A
// system setting that cannot be read as a proxy is logged and ignored.
std::optional<ProxyRoute> proxy_route(const config::ProxySetting& setting, std::string_view url);

}  // namespace qor::network

#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qor::config {

// Where the launcher's requests go out: the system's proxy settings, no
// proxy at all, or one proxy of the player's choice.
struct ProxySetting {
    enum class Mode { System, Direct, Address };
    enum class Kind { Http, Socks5h };  // HTTP CONNECT tunnels; SOCKS5 with names resolved by the proxy

    Mode mode = Mode::System;
    Kind kind = Kind::Http;
    std::string host;  // lower-case; an IPv6 literal without brackets
    std::uint16_t port = 0;
    std::string user;      // as written (percent escapes decoded)
    std::string password;  // never written to Config.toml, never logged

    // "http://host:port": the proxy as messages and logs name it.
    std::string shown() const;
    // What Config.toml keeps: "", "direct" or scheme://[user@]host:port, the
    // password always left out.
    std::string stored() const;
    // scheme://host:port for the HTTP library (user and password go separately).
    std::string address() const;

    bool operator==(const ProxySetting&) const = default;
};

// Reads a proxy as the player writes it: "" (the system's settings),
// "direct", or http://[user[:password]@]host:port or
// socks5h://[user[:password]@]host:port (a trailing "/" allowed). White
// space around it is ignored. The error names what is wrong, never the
// password.
std::expected<ProxySetting, std::string> parse_proxy_setting(std::string_view text);

}  // namespace qor::config

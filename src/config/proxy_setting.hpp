#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "texts/status_texts.hpp"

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

// Why a proxy address cannot be used. The player's words come from the
// text table (proxy_problem_text); message() is the English sentence for
// the log and the command line. Neither ever holds the password.
struct ProxyProblem {
    enum class Kind {
        Scheme,               // not "direct", http:// or socks5h://
        Path,                 // something after the port
        LoginCharacter,       // a space or control character in the user or password
        LoginEscape,          // a broken % escape there
        PasswordWithoutUser,
        BrokenIpv6,
        NoPort,
        NoHost,
        HostCharacter,        // `character` names it
        PortRange,
    };
    Kind kind = Kind::Scheme;
    bool in_password = false;  // LoginCharacter, LoginEscape: the password, else the user name
    std::string character;     // HostCharacter: the one refused, as it can be shown

    std::string message() const;
    bool operator==(const ProxyProblem&) const = default;
};

// Reads a proxy as the player writes it: "" (the system's settings),
// "direct", or http://[user[:password]@]host:port or
// socks5h://[user[:password]@]host:port (a trailing "/" allowed). White
// space around it is ignored.
std::expected<ProxySetting, ProxyProblem> parse_proxy_setting(std::string_view text);

// What is wrong with a proxy address, in the player's words.
std::string proxy_problem_text(const ProxyProblem& problem, const texts::StatusTexts& t);

}  // namespace qor::config

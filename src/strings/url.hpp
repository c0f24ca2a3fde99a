#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::strings {

// An http:// or https:// address, read once where it enters: the text as
// written (surrounding white space removed) and the host and port it
// connects to. Everything that needs the host, the port or the address's
// origin asks this type rather than cutting the text again.
class Url {
public:
    // Nothing for another scheme or an empty host. User information before
    // the last "@" is skipped; a port that is not a number from 0 to 65535
    // stays part of the host (the connection then fails with a clear error
    // instead of going to a port nobody wrote).
    static std::optional<Url> parse(std::string_view address);

    const std::string& text() const { return text_; }
    const std::string& host() const { return host_; }  // letter case kept; IPv6 without brackets
    std::uint16_t port() const { return port_; }       // as written, or the scheme's default

    // scheme://host[:port]: no user information, no path; the port only when
    // it is not the scheme's default.
    std::string origin() const;

    // The same host, letter case aside.
    bool same_host(const Url& other) const;

private:
    std::string text_;
    bool secure_ = false;
    std::string host_;
    std::uint16_t port_ = 0;
};

// `base` and `path` with exactly one "/" between them: white space around
// `base` and its trailing slashes go, as do the leading slashes of `path`.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace qor::strings

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::cf_cdn {

struct HostPort {
    std::string host;  // as written (letter case kept); an IPv6 literal without brackets
    std::uint16_t port = 0;

    bool operator==(const HostPort&) const = default;
};

// The host and port an http:// or https:// address connects to, with the
// scheme's default port when none is written; nothing for any other scheme
// or an empty authority. User information before the last "@" is skipped.
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace qor::cf_cdn

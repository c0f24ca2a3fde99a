/*
 * Builds the HTTP client for content-delivery downloads from the caller's timeouts, trusted roots
 * and connection settings. With an address, it pins the host and port to that IP through one
 * resolve-list entry of the form host:port:address, with IPv6 literals bracketed by resolve_form.
 */
#include "cf_cdn/download_client.hpp"

#include <fmt/format.h>

#include "network/ip_address.hpp"
#include "strings/utf8.hpp"

namespace qor::cf_cdn {
namespace {

// The resolve list writes IPv6 literals in brackets, so their colons do not
// split the entry.
std::string resolve_form(std::string_view host_or_address) {
    if (network::is_ipv6_literal(host_or_address)) return fmt::format("[{}]", host_or_address);
    return std::string(host_or_address);
}

}  // namespace

std::expected<network::HttpClient, std::string> build_download_client(std::string_view host, std::uint16_t port,
                                                                      const std::optional<std::string>& address,
                                                                      const DownloadClientOptions& options) {
    network::HttpOptions http;
    http.user_agent = std::string(kDownloadUserAgent);
    http.connect_timeout = options.connect_timeout;
    if (options.total_timeout) http.total_timeout = *options.total_timeout;
    http.ca_file = options.ca_file;
    http.connection = options.connection;
    if (address) {
        // The address is checked before the host, so a malformed address is the error reported
        // even when the host is empty too.
        if (!network::is_ipv4_literal(*address) && !network::is_ipv6_literal(*address)) {
            return std::unexpected(fmt::format("not an IP address: {}", *address));
        }
        if (host.empty()) return std::unexpected(std::string("no host to pin an address for"));
        // Example: host "CDN.Example", port 443 and address "::1" give "cdn.example:443:[::1]".
        http.pinned_addresses.push_back(
            fmt::format("{}:{}:{}", resolve_form(strings::to_lower_ascii(host)), port, resolve_form(*address)));
    }
    return network::HttpClient::create(std::move(http));
}

}  // namespace qor::cf_cdn

#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "network/http_client.hpp"

namespace qor::cf_cdn {

inline constexpr std::string_view kDownloadUserAgent = "QOR-Launcher/1.0";

struct DownloadClientOptions {
    std::chrono::milliseconds connect_timeout{0};
    // Applies to each whole request (connect, send, complete body); none: no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Trusted roots instead of the system's; only tests set it.
    std::optional<std::filesystem::path> ca_file;
    // Proxy and download budget of every request.
    network::ConnectionSettings connection;
};

// The HTTP client of all content-delivery traffic. With an `address`, the
// host (lower-cased) at `port` connects to that IP address and nowhere else,
// while the URL, the TLS server name and the Host header still carry the
// host (through a proxy the address does not apply: the proxy connects by
// name). The error is the client library's build error text.
std::expected<network::HttpClient, std::string> build_download_client(std::string_view host, std::uint16_t port,
                                                                      const std::optional<std::string>& address,
                                                                      const DownloadClientOptions& options);

}  // namespace qor::cf_cdn

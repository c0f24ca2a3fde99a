#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::network {

// "404 Not Found"; an unassigned code shows "<unknown status code>".
std::string status_text(long code);

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{0};  // 0: the library default
    std::chrono::milliseconds total_timeout{0};    // 0: no overall limit
    // Abort when fewer than `low_speed_bytes` arrive per `low_speed_window`.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_window{0};
    std::optional<std::string> user_agent;  // none: no User-Agent header at all
    // Pins host:port to an address while the URL, TLS server name and Host
    // header stay as they are ("host:port:address").
    std::vector<std::string> pinned_addresses;
    // Trusted roots used instead of the system's. Only tests set this, to
    // trust the CA of their loopback servers.
    std::optional<std::filesystem::path> ca_file;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bytes from `first` to `last` inclusive (open end when `last` is absent).
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;
    // Streams the body instead of collecting it; return false to stop.
    std::function<bool(std::string_view chunk)> on_body_chunk;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;                                          // empty when streamed

    bool success() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view lower_name) const;
};

struct HttpError {
    enum class Kind { Connect, Timeout, Transfer, Cancelled, Aborted, Setup };
    Kind kind;
    std::string message;  // the display text
};

// A cheap-to-copy handle on one configured client; copies share the
// connection cache. Every request is cancellable through its stop token.
class HttpClient {
public:
    static std::expected<HttpClient, std::string> create(HttpOptions options = {});

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, std::stop_token stop = {}) const;
    std::expected<HttpResponse, HttpError> get(std::string url, std::stop_token stop = {}) const;
    std::expected<HttpResponse, HttpError> head(std::string url, std::stop_token stop = {}) const;

    const HttpOptions& options() const;

private:
    struct Shared;
    explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace qor::network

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

#include "config/proxy_setting.hpp"
#include "network/rate_limit.hpp"
#include "runtime/stop_condition.hpp"

namespace qor::network {

class BodySink;
class BodyCheck;

// "404 Not Found"; an unassigned code shows "<unknown status code>".
std::string status_text(long code);

// Where requests go out and the download budget they share: the same for
// every client of the launcher, taken from the player's settings.
struct ConnectionSettings {
    config::ProxySetting proxy;             // the system's proxy settings unless set
    std::shared_ptr<RateLimit> rate_limit;  // none: no limit
};

// How one client connects; every request through it shares these.
struct HttpOptions {
    std::chrono::milliseconds connect_timeout{0};  // 0: the library default
    std::chrono::milliseconds total_timeout{0};    // 0: no overall limit
    std::optional<std::string> user_agent;         // none: no User-Agent header at all
    // Pins host:port to an address while the URL, TLS server name and Host
    // header stay as they are ("host:port:address").
    std::vector<std::string> pinned_addresses;
    // Trusted roots used instead of the system's. Only tests set this, to
    // trust the CA of their loopback servers.
    std::optional<std::filesystem::path> ca_file;
    // Host names looked up at this DNS-over-HTTPS address instead of by the
    // system's resolver. Only tests set this, so that a lookup is answered
    // by a loopback server and never leaves the machine.
    std::optional<std::string> name_lookup_url;
    // Proxy and download budget. Through a proxy, pinned addresses do not
    // apply: the proxy connects to the host by name.
    ConnectionSettings connection;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bytes from `first` to `last` inclusive (open end when `last` is absent).
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;
    // Longest wait for the whole response head; zero: no limit.
    std::chrono::milliseconds head_timeout{0};
    // Once the head is in, the body must bring at least `stall_min_bytes` in
    // every `stall_timeout`, so a route trickling a byte now and then counts
    // as stalled too; zero: no such limit.
    std::chrono::milliseconds stall_timeout{0};
    std::uint64_t stall_min_bytes = 1024;
    // A body collected in memory (no sink) larger than this fails the request.
    std::uint64_t max_body_bytes = 1024 * 1024;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, names lower-cased
    std::string body;                                          // empty when a sink took the body

    bool success() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view lower_name) const;
    // The exact length the response declares, when it declares one.
    std::optional<std::uint64_t> content_length() const;
};

// A failed transfer. The kind decides what a caller does (retry elsewhere,
// give up, stop quietly); the message is the display text.
struct HttpError {
    enum class Kind {
        Setup,        // the request could not be built
        Connect,      // no connection (refused, unreachable, TLS handshake or verification)
        HeadTimeout,  // no complete response head in time
        Timeout,      // the overall limit passed
        Stall,        // the body stopped arriving
        Cancelled,    // stopped on request (shutdown or pause)
        Stream,       // the connection broke while the body arrived
        Write,        // the sink could not store the body
        CheckFailed,  // the body arrived but is not what was expected
        TooLarge,     // a collected body grew past its limit
        Redirect,     // a redirect to a refused protocol
        Proxy,        // the proxy refused, reset or did not answer
        ProxyAuth,    // the proxy wants a user name and password it was not given (407)
    };
    Kind kind;
    std::string message;
    // The status of the final response when its head had arrived before the
    // failure (the failure lies in the body), 0 when it had not.
    long status = 0;
    // The proxy the request went through, as messages name it; empty without one.
    std::string proxy;
    // Where the fault most likely lies, beyond what the kind says, so that
    // the player's words can say what to do about it.
    enum class Cause {
        Other,             // nothing more precise than the kind
        NameNotFound,      // the host name has no address
        Refused,           // the host refused the connection or could not be reached
        TimedOut,          // no connection, answer or body within the limits
        TlsCertificate,    // the server's certificate is not trusted for its name
        ProxyRefused,      // the proxy itself: not found, refused, closed the connection or silent
        ProxyCannotReach,  // the proxy answered but could not reach the host
        ProxyLogin,        // the proxy wants a user name and password it accepts
        CutShort,          // the connection ended before the whole answer had arrived
        HttpStatus,        // the answer was an error status (`status`)
    };
    Cause cause = Cause::Other;
    bool head_received() const { return status != 0; }
};

// Where a streamed body goes and what watches it (see transfer.hpp).
struct BodyHandling {
    BodySink* sink = nullptr;          // none: the body is collected in HttpResponse::body
    std::vector<BodyCheck*> checks;    // fed every chunk before it is stored; verified at the end
    std::function<void(std::size_t bytes)> on_stored;  // after each chunk is stored
};

// A configured client. Copies share one pool of connections: a request takes
// an idle connection to the same place when there is one, so consecutive
// requests of one worker reuse their connection. Safe to use from several
// threads at once; every request ends within 100 ms of its stop condition
// turning true (shutdown, or a pause), as Cancelled.
class HttpClient {
public:
    static std::expected<HttpClient, std::string> create(HttpOptions options = {});

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const runtime::StopCondition& stop = {}) const;
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const BodyHandling& body,
                                                const runtime::StopCondition& stop = {}) const;
    std::expected<HttpResponse, HttpError> get(std::string url, const runtime::StopCondition& stop = {}) const;
    std::expected<HttpResponse, HttpError> head(std::string url, const runtime::StopCondition& stop = {}) const;

    const HttpOptions& options() const;

private:
    struct Shared;
    explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // One attempt; `tunnel_refused` tells an HTTP proxy that refused to tunnel it.
    std::expected<HttpResponse, HttpError> send_once(const HttpRequest& request, const BodyHandling& body,
                                                     const runtime::StopCondition& stop,
                                                     const std::optional<config::ProxySetting>& proxy, bool forwarded,
                                                     bool& tunnel_refused) const;
    std::shared_ptr<Shared> shared_;
};

}  // namespace qor::network

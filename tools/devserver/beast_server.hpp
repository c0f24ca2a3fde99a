#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_message.hpp"

namespace qor::devserver {

// What one client may cost the server. Every wait has a deadline so that no
// client, however slow or silent, holds a thread for long.
struct HttpLimits {
    std::chrono::milliseconds head_timeout{10'000};     // TLS handshake and request head, from the first wait
    std::chrono::milliseconds request_timeout{30'000};  // head and body together
    std::chrono::milliseconds idle_timeout{5'000};      // between requests on a kept-alive connection
    std::chrono::milliseconds write_stall_limit{30'000};  // a client taking no response bytes this long is dropped
    std::chrono::seconds max_stall{600};                // longest deliberate stall of a misbehaving reply
    std::size_t max_head_bytes = 32 * 1024;
    std::size_t max_header_count = 100;
    int max_connections = 128;
    int max_connections_per_client = 32;
    int max_requests_per_connection = 1000;
};

struct HttpServerOptions {
    std::vector<std::string> addresses = {"127.0.0.1"};  // numeric; all share one port
    int port = 0;                                        // 0: a free one
    std::optional<std::filesystem::path> tls_cert;       // both set: TLS on every listener
    std::optional<std::filesystem::path> tls_key;
    HttpLimits limits;
};

// What the server does with connections and requests.
struct HttpService {
    // Whether a connection that arrived on `local_address` is served at all;
    // a refused one is reset at once. Empty: all are served.
    std::function<bool(std::string_view local_address)> admit;
    // The largest body this request may carry; larger ones are answered 413
    // without being read. Empty: no body at all.
    std::function<std::size_t(const HttpRequest& head)> body_limit;
    std::function<HttpResponse(const HttpRequest&)> handle;
};

// The reference server's HTTP/1.1 front on Boost.Beast and Boost.Asio:
// Beast parses request heads and frames responses (lengths, chunks), Asio
// carries the sockets, OpenSSL's TLS and the timers. What stays here is the
// server's own policy: listeners on one or more addresses sharing one port,
// a thread per connection under total and per-client caps, the deadlines of
// each wait, the statuses a refused request is answered with, and a stop()
// that ends every connection within a second whatever its client does.
class BeastServer {
public:
    BeastServer(HttpServerOptions options, HttpService service);
    ~BeastServer();
    BeastServer(const BeastServer&) = delete;
    BeastServer& operator=(const BeastServer&) = delete;

    // Loads the TLS material and binds every address without accepting yet;
    // returns the port. Lets the owner learn the port before serving.
    std::expected<int, std::string> bind();
    // Binds (unless bound) and starts accepting; returns the port.
    std::expected<int, std::string> start();
    // Closes the listeners, shuts down every live connection and waits for
    // their threads; requests being handled get no further bytes.
    void stop();
    bool running() const;
    int port() const;
    bool tls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::devserver

/*
 * A small HTTP/1.1 server, plain or TLS, with one thread per connection. start() calls bind(),
 * which loads TLS and binds every address on one port, then creates an eventfd and runs an
 * acceptor thread that polls the listeners. Each admitted connection gets a thread that reads
 * heads and bodies, passes each request to the service and writes the reply. The acceptor reaps
 * ended threads, and stop() wakes it, shuts every socket down and joins all threads. The mutex
 * guards the connection list and per-client counts shared by these threads.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "request_head.hpp"
#include "response_writer.hpp"
#include "socket_stream.hpp"
#include "tls_context.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::http";
// Binding rounds allowed when port 0 lets the first address pick a port that proves taken on a
// later one.
constexpr int kBindAttempts = 20;
// Deadline given to stream.finish after the last reply, before the socket is shut down.
constexpr auto kLinger = std::chrono::seconds(1);

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::optional<SocketAddress> numeric_address(const std::string& text, int port) {
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in);
        return out;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

std::string address_text(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    // Any other family leaves the buffer zeroed, so the result is an empty string.
    if (storage.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text, sizeof text);
    } else if (storage.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text, sizeof text);
    }
    return text;
}

// Closes with a reset, so the client learns at once that it is not served.
void reset_connection(int fd) {
    // Lingering on with a zero timeout makes close send a reset instead of an orderly shutdown and
    // drop unsent data.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

struct Listener {
    int fd = -1;
    std::string address;
};

// One accepted client. Its thread sets finished as its last step; the socket is closed only by
// reap or stop, after the thread is joined.
struct Connection {
    int fd = -1;
    std::string local_address;
    std::string remote_address;
    std::thread thread;
    std::atomic<bool> finished{false};
};

}  // namespace

struct HttpServer::Impl {
    HttpServerOptions options;
    HttpService service;
    std::optional<TlsContext> tls;
    std::vector<Listener> listeners;
    // Written by stop so the acceptor's poll returns at once instead of after its 500 ms timeout.
    int wake_fd = -1;
    int port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards the two members below
    std::list<std::unique_ptr<Connection>> connections;
    // Open connections per remote address text.
    std::map<std::string, int> per_client;

    Impl(HttpServerOptions o, HttpService s) : options(std::move(o)), service(std::move(s)) {}

    void close_listeners() {
        for (auto& l : listeners) ::close(l.fd);
        listeners.clear();
        if (wake_fd >= 0) ::close(wake_fd);
        wake_fd = -1;
    }

    // Binds every address on one port; with port 0 the first address picks
    // it, and another try is made if it is taken on a later address.
    std::expected<void, std::string> bind_all() {
        if (options.addresses.empty()) return std::unexpected("no address to listen on");
        std::string last_error;
        for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
            int chosen = options.port;
            bool retry = false;
            for (const auto& address : options.addresses) {
                auto where = numeric_address(address, chosen);
                if (!where) return std::unexpected("not a numeric IP address: " + address);
                const int fd = ::socket(where->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
                // No SO_REUSEPORT: a second server must not share the port unnoticed.
                const int yes = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&where->storage), where->length) != 0 ||
                    ::listen(fd, 128) != 0) {
                    const int error = errno;
                    ::close(fd);
                    last_error = "cannot listen on " + address + ":" + std::to_string(chosen) + ": " +
                                 std::strerror(error);
                    retry = options.port == 0 && error == EADDRINUSE && !listeners.empty();
                    close_listeners();
                    break;
                }
                // Only the first address sees chosen == 0; the port the kernel gave it is read
                // back and reused for every later address.
                if (chosen == 0) {
                    sockaddr_storage bound{};
                    socklen_t length = sizeof bound;
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
                    chosen = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                              : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
                }
                listeners.push_back({fd, address_text(where->storage)});
            }
            // A failure has already cleared the listeners, so this holds only when every address
            // bound.
            if (listeners.size() == options.addresses.size()) {
                port = chosen;
                return {};
            }
            if (!retry) break;
        }
        return std::unexpected(last_error);
    }

    // Counts entries not yet flagged finished; the caller holds the mutex.
    int live_connections() const {
        int live = 0;
        for (const auto& c : connections) live += c->finished ? 0 : 1;
        return live;
    }

    // Joins the threads of connections that have ended and closes their sockets.
    void reap() {
        // Finished connections are moved out under the lock and joined outside it. Serving threads
        // take this mutex on their way out, so a join never waits while holding it.
        std::list<std::unique_ptr<Connection>> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->finished) {
                    done.push_back(std::move(*it));
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : done) {
            c->thread.join();
            ::close(c->fd);
        }
    }

    void accept_from(const Listener& listener) {
        // At most 64 connections are taken per wake-up so reaping and the other listeners still
        // get turns. The non-blocking listener makes accept4 fail once none wait.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // nothing more waiting (or a transient error)
            // The admit hook sees only the listening address, and it runs before the limits, so a
            // refused client is never counted.
            if (service.admit && !service.admit(listener.address)) {
                reset_connection(fd);
                continue;
            }
            std::string remote = address_text(peer);
            std::lock_guard lock(mutex);
            if (live_connections() >= options.limits.max_connections ||
                per_client[remote] >= options.limits.max_connections_per_client) {
                log::warn(kLog, "connection from {} refused: connection limit reached", remote);
                reset_connection(fd);
                continue;
            }
            ++per_client[remote];
            // A head and its body go out in separate writes; without this the
            // body would wait for the client's delayed acknowledgement.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->local_address = listener.address;
            connection->remote_address = std::move(remote);
            // The thread is stored while the mutex is held, and the thread needs that mutex to set
            // finished, so reap cannot join it before it exists. The unique_ptr keeps the
            // Connection at one address, so the reference stays valid.
            Connection& c = *connection;
            connections.push_back(std::move(connection));
            c.thread = std::thread([this, &c] { serve(c); });
        }
    }

    void accept_loop() {
        std::vector<pollfd> fds;
        // The wake eventfd goes last, so fds[i] matches listeners[i] in the loop below.
        for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
        fds.push_back({wake_fd, POLLIN, 0});
        while (!stopping) {
            for (auto& p : fds) p.revents = 0;
            const int rc = ::poll(fds.data(), fds.size(), 500);
            if (stopping) break;
            reap();
            // Reaping runs on every pass, timeouts included, so ended connections are joined
            // within about half a second.
            if (rc <= 0) continue;
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if (fds[i].revents & POLLIN) accept_from(listeners[i]);
            }
        }
    }

    void serve(Connection& c) {
        // A client hanging up mid-reply must not end the process; TLS writes
        // go through write(2), so SIGPIPE is held off for this thread.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

        SSL* ssl = nullptr;
        // If SSL_new fails on a TLS server, no request is served and the connection just ends.
        if (tls) {
            ssl = SSL_new(tls->get());
            if (ssl) SSL_set_fd(ssl, c.fd);
        }
        {
            SocketStream stream(c.fd, ssl);
            if (!tls || ssl) serve_requests(c, stream);
        }
        // The count and finished change together under the lock. Once finished is set, reap may
        // destroy the Connection, so c is not touched afterwards.
        std::lock_guard lock(mutex);
        if (--per_client[c.remote_address] <= 0) per_client.erase(c.remote_address);
        c.finished = true;
    }

    // Answers a protocol-level error as a closing, non-HEAD reply with a one-second write stall
    // limit. It lingers only if the reply was not aborted, then shuts down.
    void refuse(SocketStream& stream, int status, std::string reason) {
        HttpResponse res = text_response(status, std::move(reason));
        const ResponseContext context{false, false, std::chrono::milliseconds(1000), options.limits.max_stall};
        if (write_response(stream, res, context) != ResponseEnd::Abort) stream.finish(Clock::now() + kLinger);
        stream.shut_down();
    }

    void serve_requests(Connection& c, SocketStream& stream) {
        const HttpLimits& limits = options.limits;
        const auto accepted_at = Clock::now();
        if (!stream.handshake(accepted_at + limits.head_timeout)) return stream.shut_down();

        std::string pending;  // bytes read but not used yet: the next head, or a pipelined request
        char chunk[16 * 1024];
        for (int served = 0; served < limits.max_requests_per_connection && !stopping; ++served) {
            // On the first request, the first byte and the whole head share head_timeout from
            // accept. Later requests may idle up to idle_timeout before their first byte, and the
            // head deadline still counts from when waiting began.
            const auto wait_start = served == 0 ? accepted_at : Clock::now();
            const auto head_deadline = wait_start + limits.head_timeout;
            const auto first_byte_deadline = served == 0 ? head_deadline : wait_start + limits.idle_timeout;
            auto request_deadline = wait_start + limits.request_timeout;

            std::size_t head_end = std::string::npos;
            for (;;) {
                while (pending.starts_with("\r\n")) pending.erase(0, 2);  // stray line ends between requests
                head_end = pending.find("\r\n\r\n");
                if (head_end != std::string::npos) break;
                // The read never goes past max_head_bytes + 4. For example, with a limit of 8192
                // and 8000 bytes pending, it reads at most 196, enough for a head at the limit
                // plus its blank line.
                if (pending.size() >= limits.max_head_bytes) {
                    return refuse(stream, 431, "request head larger than " + std::to_string(limits.max_head_bytes) +
                                                   " bytes");
                }
                const bool idle = pending.empty();
                auto got = stream.read_some(std::span(chunk, std::min(sizeof chunk, limits.max_head_bytes + 4 -
                                                                                         pending.size())),
                                            idle ? first_byte_deadline : head_deadline);
                if (!got) {
                    // A timeout while idle between requests closes silently; a timeout mid-head or
                    // before the first request answers 408.
                    if (got.error() == IoFailure::TimedOut && !(idle && served > 0)) {
                        return refuse(stream, 408, "request head not received in time");
                    }
                    return stream.shut_down();
                }
                // The body deadline restarts when a kept-alive connection wakes from idling.
                if (idle && served > 0) request_deadline = Clock::now() + limits.request_timeout;
                pending.append(chunk, *got);
            }
            // The terminator can end past the limit. For example, with a limit of 8192, head_end
            // can be 8193 and is refused here.
            if (head_end > limits.max_head_bytes) {
                return refuse(stream, 431, "request head larger than " + std::to_string(limits.max_head_bytes) +
                                               " bytes");
            }

            auto head = parse_request_head(std::string_view(pending).substr(0, head_end), limits.max_header_count);
            // The head and its blank line are removed before the parse result is checked; what
            // remains is body or a pipelined request.
            pending.erase(0, head_end + 4);
            if (!head) return refuse(stream, head.error().status, head.error().reason);
            HttpRequest& request = head->request;
            request.local_address = c.local_address;
            request.remote_address = c.remote_address;

            // Without a body_limit callback the limit is 0, so any declared body is refused with
            // 413.
            const std::size_t body_limit = service.body_limit ? service.body_limit(request) : 0;
            if (head->content_length > body_limit) {
                return refuse(stream, 413, "request body larger than " + std::to_string(body_limit) + " bytes");
            }
            const auto length = static_cast<std::size_t>(head->content_length);
            // 100 Continue is sent only when the body is not already buffered.
            if (head->expects_continue && pending.size() < length &&
                !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n", limits.write_stall_limit)) {
                return stream.shut_down();
            }
            while (pending.size() < length) {
                auto got = stream.read_some(std::span(chunk, std::min(sizeof chunk, length - pending.size())),
                                            request_deadline);
                if (!got) {
                    if (got.error() == IoFailure::TimedOut) return refuse(stream, 408, "request body not received in time");
                    return stream.shut_down();
                }
                pending.append(chunk, *got);
            }
            // Bytes past the declared length stay in pending as the start of the next pipelined
            // request.
            request.body = pending.substr(0, length);
            pending.erase(0, length);

            HttpResponse response = handle(request);
            const bool keep_alive =
                head->keep_alive && !stopping && served + 1 < limits.max_requests_per_connection;
            const ResponseContext context{request.method == "HEAD", keep_alive, limits.write_stall_limit,
                                          limits.max_stall};
            switch (write_response(stream, response, context)) {
                case ResponseEnd::Complete: break;
                case ResponseEnd::CloseAfter: stream.finish(Clock::now() + kLinger); return stream.shut_down();
                case ResponseEnd::Abort: return stream.shut_down();
            }
        }
        // Reached when the request cap is used up or the server is stopping.
        stream.finish(Clock::now() + kLinger);
    }

    // A handler's exception ends this request, not the process.
    HttpResponse handle(const HttpRequest& request) {
        try {
            return service.handle(request);
        } catch (const std::exception& e) {
            log::error(kLog, "request failed: {}", e.what());
        } catch (...) {
            log::error(kLog, "request failed");
        }
        HttpResponse failed = text_response(500, "internal server error");
        // The connection closes after a handler failure rather than serving more requests.
        failed.close = true;
        return failed;
    }
};

HttpServer::HttpServer(HttpServerOptions options, HttpService service)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(service))) {}

HttpServer::~HttpServer() { stop(); }

// Calling bind again returns the existing port while the server is bound, and it is refused once
// the acceptor runs. The certificate and key must be given together or not at all.
std::expected<int, std::string> HttpServer::bind() {
    auto& s = *impl_;
    if (s.acceptor.joinable()) return std::unexpected("server is already running");
    if (!s.listeners.empty()) return s.port;
    if (s.options.tls_cert.has_value() != s.options.tls_key.has_value()) {
        return std::unexpected("a TLS certificate and its key must be given together");
    }
    if (s.options.tls_cert) {
        auto context = TlsContext::load(*s.options.tls_cert, *s.options.tls_key);
        if (!context) return std::unexpected(context.error());
        s.tls.emplace(std::move(*context));
    }
    if (auto bound = s.bind_all(); !bound) return std::unexpected(bound.error());
    return s.port;
}

std::expected<int, std::string> HttpServer::start() {
    auto& s = *impl_;
    auto bound = bind();
    if (!bound) return bound;
    // If the eventfd cannot be made, the listeners are closed, so a failed start leaves nothing
    // bound.
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake_fd < 0) {
        s.close_listeners();
        return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
    }
    // This is reset so a server stopped earlier can be started again.
    s.stopping = false;
    s.acceptor = std::thread([&s] { s.accept_loop(); });
    return s.port;
}

void HttpServer::stop() {
    auto& s = *impl_;
    // A server that was bound but never started has no threads, only listeners to close.
    if (!s.acceptor.joinable()) {
        s.close_listeners();  // bound but never started
        return;
    }
    s.stopping = true;
    // Writing the eventfd wakes the acceptor's poll, and stopping makes it leave the loop without
    // accepting.
    const std::uint64_t one = 1;
    (void)::write(s.wake_fd, &one, sizeof one);
    s.acceptor.join();
    s.close_listeners();

    // Threads are joined outside the lock, because each one takes the mutex as its last step.
    std::vector<Connection*> live;
    {
        std::lock_guard lock(s.mutex);
        for (auto& c : s.connections) {
            ::shutdown(c->fd, SHUT_RDWR);  // wakes every wait of its thread
            live.push_back(c.get());
        }
    }
    for (Connection* c : live) c->thread.join();
    // Sockets are closed only after every thread is joined, so no thread uses a closed or reused
    // descriptor.
    for (auto& c : s.connections) ::close(c->fd);
    s.connections.clear();
    s.per_client.clear();
}

// This is true only between start and stop.
bool HttpServer::running() const { return impl_->acceptor.joinable() && !impl_->stopping; }

int HttpServer::port() const { return impl_->port; }

bool HttpServer::tls() const { return impl_->tls.has_value(); }

}  // namespace qor::devserver

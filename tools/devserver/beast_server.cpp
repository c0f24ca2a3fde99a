#include "beast_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>

#include "log/log.hpp"
#include "network/reason_phrase.hpp"

namespace qor::devserver {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using beast_view = boost::beast::string_view;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "qor_devserver::http";
constexpr int kBindAttempts = 20;
constexpr auto kLinger = std::chrono::seconds(1);
constexpr auto kRefusalStallLimit = std::chrono::milliseconds(1000);
constexpr auto kReapInterval = std::chrono::milliseconds(500);
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::size_t kDrainLimit = 8u << 20;
constexpr std::uint64_t kCorruptionStride = 4096;

using Framing = BodyShaping::Framing;

std::string_view view(beast_view text) { return {text.data(), text.size()}; }
beast_view beast(std::string_view text) { return {text.data(), text.size()}; }

// A refused request: the status it is answered with and a plain reason.
struct Refusal {
    int status;
    std::string reason;
};

// Beast's request parser, filling in our request, with the rules Beast
// leaves to its user: a cap on header lines, no Transfer-Encoding on a
// request, a Content-Length of plain digits, and a target that names a path.
class RequestParser final : public http::basic_parser<true> {
public:
    RequestParser(std::size_t max_head_bytes, std::size_t max_header_count) : max_header_count_(max_header_count) {
        // The head is also bounded by the reading loop; this bounds what one parse looks at.
        header_limit(static_cast<std::uint32_t>(max_head_bytes + 4));
        // Each route's own limit is checked against the head. (A number, not
        // boost::none: Beast 1.74 compares a declared length with an empty
        // limit as if it were exceeded.)
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    HttpRequest request;
    std::optional<Refusal> refusal;  // set when one of our rules stopped the parse

private:
    void refuse(error_code& ec, int status, std::string reason) {
        refusal = Refusal{status, std::move(reason)};
        ec = http::error::bad_value;  // any error stops the parser; `refusal` says which answer
    }

    void on_request_impl(http::verb, beast_view method, beast_view target, int version, error_code& ec) override {
        request.method = std::string(view(method));
        request.target = std::string(view(target));
        request.minor_version = version % 10;
        // Absolute form ("http://host/path") names the same resources as the path alone.
        std::string_view path = request.target;
        if (const auto scheme = path.find("://"); scheme != std::string_view::npos && path.front() != '/') {
            const auto start = path.find('/', scheme + 3);
            path = start == std::string_view::npos ? std::string_view("/") : path.substr(start);
        }
        if (path.empty() || path.front() != '/') return refuse(ec, 400, "request target is not a path");
        request.path = std::string(path.substr(0, path.find('?')));
    }

    void on_response_impl(int, beast_view, int, error_code& ec) override { ec = http::error::bad_version; }

    void on_field_impl(http::field name, beast_view name_text, beast_view value, error_code& ec) override {
        if (request.headers.size() >= max_header_count_) return refuse(ec, 431, "too many header fields");
        // Beast would take chunked bodies and lists of equal lengths; the
        // server takes bodies only of one plainly declared length.
        if (name == http::field::transfer_encoding) return refuse(ec, 501, "request bodies must declare their length");
        if (name == http::field::content_length &&
            (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
            return refuse(ec, 400, "malformed Content-Length");
        }
        request.headers.push_back({std::string(view(name_text)), std::string(view(value))});
    }

    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        if (length) request.body.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(beast_view body, error_code&) override {
        request.body.append(body.data(), body.size());
        return body.size();
    }
    // Chunked request bodies are refused with their head; nothing reaches these.
    void on_chunk_header_impl(std::uint64_t, beast_view, error_code& ec) override { ec = http::error::bad_chunk; }
    std::size_t on_chunk_body_impl(std::uint64_t, beast_view, error_code& ec) override {
        ec = http::error::bad_chunk;
        return 0;
    }
    void on_finish_impl(error_code&) override {}

    std::size_t max_header_count_;
};

// The request line Beast refused for its version, sorted as the server
// answers it: another HTTP version is 505, anything else 400.
Refusal version_refusal(std::string_view unparsed) {
    const std::string_view line = unparsed.substr(0, unparsed.find("\r\n"));
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space) return {400, "malformed request line"};
    if (line.substr(first_space + 1, last_space - first_space - 1).find_first_of(" \t") != std::string_view::npos) {
        return {400, "malformed request target"};
    }
    if (line.substr(last_space + 1).starts_with("HTTP/")) return {505, "only HTTP/1.0 and HTTP/1.1 are spoken here"};
    return {400, "malformed request line"};
}

Refusal refusal_of(const RequestParser& parser, error_code ec, std::string_view unparsed) {
    if (parser.refusal) return *parser.refusal;
    if (ec == http::error::bad_transfer_encoding) return {501, "request bodies must declare their length"};
    if (ec == http::error::header_limit) return {431, "request head too large"};
    if (ec == http::error::bad_version) return version_refusal(unparsed);
    if (ec == http::error::bad_method) return {400, "malformed method"};
    if (ec == http::error::bad_target) return {400, "malformed request target"};
    if (ec == http::error::bad_content_length) return {400, "malformed or conflicting Content-Length"};
    if (ec == http::error::bad_field) return {400, "malformed header line"};
    if (ec == http::error::bad_value) return {400, "malformed header value"};
    return {400, "malformed request head (" + ec.message() + ")"};
}

// Folded header lines are joined by Beast; the server refuses them, as
// leniency there has let requests be read two ways.
bool has_folded_line(std::string_view head) {
    for (auto at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2)) {
        if (head[at + 2] == ' ' || head[at + 2] == '\t') return true;
    }
    return false;
}

bool expects_continue(const HttpRequest& request) {
    const auto expect = request.header("Expect");
    return expect && boost::beast::iequals(beast(*expect), "100-continue");
}

struct IoResult {
    error_code error;
    bool timed_out = false;
    std::size_t bytes = 0;

    bool ok() const { return !error && !timed_out; }
};

enum class ResponseEnd {
    Complete,    // the connection may carry another request
    CloseAfter,  // sent whole, but the connection must end (close-delimited or announced)
    Abort,       // cut, stalled, or the client went away: drop the connection at once
};

// One accepted connection, served on its own thread with its own Asio
// context: each wait runs with a deadline (the blocking-with-timeout way of
// Asio's examples), and a handler that blocks holds only its connection.
// stop() reaches it by posting shut_down() to that context.
struct Connection {
    net::io_context io{1};
    tcp::socket socket{io};
    std::optional<ssl::stream<tcp::socket&>> tls;
    net::steady_timer pause{io};
    std::string local_address;
    std::string remote_address;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopping{false};

    // Runs one operation until it ends or `deadline` passes, when it is
    // cancelled and reported as timed out.
    template <typename Initiate>
    IoResult run(Clock::time_point deadline, Initiate&& initiate) {
        std::optional<error_code> outcome;
        std::size_t transferred = 0;
        initiate([&](error_code ec, std::size_t n = 0) {
            outcome = ec;
            transferred = n;
        });
        io.restart();
        io.run_until(deadline);
        bool cancelled = false;
        if (!outcome) {
            error_code ignored;
            socket.cancel(ignored);
            pause.cancel();
            cancelled = true;
            io.restart();
            io.run();
        }
        if (!outcome) return {net::error::operation_aborted, false, 0};
        return {*outcome, cancelled && *outcome == net::error::operation_aborted, transferred};
    }

    IoResult handshake(Clock::time_point deadline) {
        return run(deadline, [&](auto handler) { tls->async_handshake(ssl::stream_base::server, handler); });
    }

    IoResult read_some(net::mutable_buffer into, Clock::time_point deadline) {
        return run(deadline, [&](auto handler) {
            if (tls) {
                tls->async_read_some(into, handler);
            } else {
                socket.async_read_some(into, handler);
            }
        });
    }

    // One write of what the serializer has ready; a client that takes none of
    // it within `stall_limit` is given up.
    template <typename Serializer>
    IoResult write_some(Serializer& serializer, std::chrono::milliseconds stall_limit) {
        return run(Clock::now() + stall_limit, [&](auto handler) {
            if (tls) {
                http::async_write_some(*tls, serializer, handler);
            } else {
                http::async_write_some(socket, serializer, handler);
            }
        });
    }

    // Waits until `until` without reading; false when stopped first.
    bool pause_until(Clock::time_point until) {
        if (stopping) return false;
        pause.expires_at(until);
        return run(until + std::chrono::seconds(1), [&](auto handler) { pause.async_wait(handler); }).ok() &&
               !stopping;
    }

    // Silent but open until the client closes, stop() shuts the connection,
    // or `until`; whatever the client sends meanwhile is read and dropped.
    void hold_until(Clock::time_point until) {
        std::array<char, kReadChunk> sink;
        for (std::size_t drained = 0; drained < kDrainLimit && !stopping;) {
            const auto got = run(until, [&](auto handler) { socket.async_read_some(net::buffer(sink), handler); });
            if (!got.ok() || got.bytes == 0) return;
            drained += got.bytes;
        }
    }

    // Ends the response stream politely: TLS close_notify, then our half of
    // the connection, then the client's last bytes are read and dropped
    // until it closes or `linger_deadline`, so it sees the last reply.
    void finish(Clock::time_point linger_deadline) {
        if (tls && !stopping) run(linger_deadline, [&](auto handler) { tls->async_shutdown(handler); });
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        hold_until(linger_deadline);
        shut_down();
    }

    // Both directions, at once; every wait of this connection ends.
    void shut_down() {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        pause.cancel();
    }
};

// Copies body bytes [position, position + out.size()) into `out`; fewer at the end.
std::expected<std::size_t, std::string> read_body(const HttpResponse& response, std::uint64_t position,
                                                  std::span<char> out) {
    if (const auto* text = std::get_if<std::string>(&response.body)) {
        if (position >= text->size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), text->size() - position);
        std::memcpy(out.data(), text->data() + position, n);
        return n;
    }
    const auto& file = std::get<FileBody>(response.body);
    return file.file.read_at(file.offset + position, out);
}

// Sends the head and streams the body in 64 KiB pieces (files are read as
// they go out, never whole), following the response's shaping. Beast frames
// the head and the chunks; lengths, cuts, stalls, pace and wrong bytes are
// the delivery faults' own.
ResponseEnd send_response(Connection& c, HttpResponse& response, bool head_only, bool keep_alive_wanted,
                          std::chrono::milliseconds stall_limit, std::chrono::seconds max_stall) {
    const BodyShaping& shaping = response.shaping;
    const bool keep_alive = keep_alive_wanted && !response.close && shaping.framing != Framing::CloseDelimited;
    if (shaping.empty_reply && !head_only) return ResponseEnd::Abort;

    http::response<http::buffer_body> message;
    message.version(11);
    message.result(static_cast<unsigned>(response.status));
    message.reason(beast(network::reason_phrase(response.status)));
    for (const auto& h : response.headers) message.insert(beast(h.name), beast(h.value));
    switch (shaping.framing) {
        case Framing::Declared: message.content_length(response.body_length()); break;
        case Framing::Chunked: message.chunked(true); break;
        case Framing::CloseDelimited: break;
    }
    message.keep_alive(keep_alive);
    message.body().data = nullptr;
    message.body().more = true;

    http::response_serializer<http::buffer_body> serializer(message);
    serializer.split(true);
    while (!serializer.is_header_done()) {
        if (!c.write_some(serializer, stall_limit).ok()) return ResponseEnd::Abort;
    }
    if (head_only) return keep_alive ? ResponseEnd::Complete : ResponseEnd::CloseAfter;

    const std::uint64_t total = response.body_length();
    std::uint64_t limit = total;
    enum class Ending { Whole, Cut, Stall } ending = Ending::Whole;
    if (shaping.cut_after && *shaping.cut_after < limit) {
        limit = *shaping.cut_after;
        ending = Ending::Cut;
    }
    if (shaping.stall_after && *shaping.stall_after < limit) {
        limit = *shaping.stall_after;
        ending = Ending::Stall;
    }
    // Paced bodies go out in pieces of about a twentieth of a second each.
    const std::size_t piece =
        shaping.bytes_per_second == 0
            ? kPieceSize
            : static_cast<std::size_t>(std::clamp<std::uint64_t>(shaping.bytes_per_second / 20, 1, kPieceSize));

    std::array<char, kPieceSize> buffer;
    const auto start = Clock::now();
    const std::uint64_t resource_offset = response.body_offset();
    for (std::uint64_t sent = 0; sent < limit;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
        auto got = read_body(response, sent, std::span(buffer.data(), want));
        if (!got || *got == 0) return ResponseEnd::Abort;  // the file shrank under us
        const std::size_t n = *got;
        if (shaping.corrupt) {
            // Placed by resource offset, so a resumed download is spoiled the same way.
            const std::uint64_t first = resource_offset + sent;
            for (std::uint64_t at = (first + kCorruptionStride - 1) / kCorruptionStride * kCorruptionStride;
                 at < first + n; at += kCorruptionStride) {
                buffer[at - first] = static_cast<char>(buffer[at - first] ^ 0xFF);
            }
        }
        message.body().data = buffer.data();
        message.body().size = n;
        for (;;) {  // until the serializer asks for the next piece
            const IoResult wrote = c.write_some(serializer, stall_limit);
            if (wrote.error == http::error::need_buffer) break;
            if (!wrote.ok()) return ResponseEnd::Abort;
        }
        sent += n;
        if (shaping.bytes_per_second != 0) {
            const auto due = start + std::chrono::microseconds(sent * 1'000'000 / shaping.bytes_per_second);
            if (!c.pause_until(due)) return ResponseEnd::Abort;
        }
    }

    switch (ending) {
        case Ending::Cut: return ResponseEnd::Abort;
        case Ending::Stall:
            // Silent but open: the client decides when to give up (or stop() ends it).
            c.hold_until(Clock::now() + max_stall);
            return ResponseEnd::Abort;
        case Ending::Whole: break;
    }
    message.body().data = nullptr;
    message.body().more = false;
    while (!serializer.is_done()) {  // the last chunk of a chunked body
        if (!c.write_some(serializer, stall_limit).ok()) return ResponseEnd::Abort;
    }
    return keep_alive ? ResponseEnd::Complete : ResponseEnd::CloseAfter;
}

// Sends "100 Continue" before a body the client holds back until asked.
bool send_continue(Connection& c, std::chrono::milliseconds stall_limit) {
    http::response<http::empty_body> interim{http::status::continue_, 11};
    http::response_serializer<http::empty_body> serializer(interim);
    while (!serializer.is_done()) {
        if (!c.write_some(serializer, stall_limit).ok()) return false;
    }
    return true;
}

// Closes with a reset, so the client learns at once that it is not served.
void reset_connection(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Drops the line ends a client may send between requests; false while all
// that is there is a lone CR whose LF has not arrived.
bool drop_line_ends(boost::beast::flat_buffer& pending) {
    for (;;) {
        const std::string_view bytes(static_cast<const char*>(pending.data().data()), pending.size());
        if (bytes.starts_with("\r\n")) {
            pending.consume(2);
            continue;
        }
        return bytes != "\r";
    }
}

struct Listener {
    tcp::acceptor acceptor;
    std::string address;
};

std::expected<std::unique_ptr<ssl::context>, std::string> load_tls(const std::filesystem::path& cert_chain,
                                                                   const std::filesystem::path& key) {
    for (const auto& file : {cert_chain, key}) {
        if (!std::filesystem::is_regular_file(file)) return std::unexpected("cannot read " + file.string());
    }
    const auto unusable = [&](const std::string& why) {
        return std::unexpected("TLS certificate or key unusable: " + cert_chain.string() + ", " + key.string() + " (" +
                               why + ")");
    };
    std::unique_ptr<ssl::context> context;
    try {
        context = std::make_unique<ssl::context>(ssl::context::tls_server);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("TLS setup failed: ") + e.what());
    }
    error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         ec);
    if (!ec) context->use_certificate_chain_file(cert_chain.string(), ec);
    if (!ec) context->use_private_key_file(key.string(), ssl::context::pem, ec);
    if (ec) return unusable(ec.message());
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) return unusable("the key does not match the certificate");
    return context;
}

}  // namespace

struct BeastServer::Impl {
    HttpServerOptions options;
    HttpService service;
    std::unique_ptr<ssl::context> tls;
    net::io_context accept_io{1};
    net::steady_timer reap_timer{accept_io};
    std::list<Listener> listeners;
    int port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards the two members below
    std::list<std::unique_ptr<Connection>> connections;
    std::map<std::string, int> per_client;

    Impl(HttpServerOptions o, HttpService s) : options(std::move(o)), service(std::move(s)) {}

    void close_listeners() {
        for (auto& l : listeners) {
            error_code ignored;
            l.acceptor.close(ignored);
        }
        listeners.clear();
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
                error_code ec;
                const auto ip = net::ip::make_address(address, ec);
                if (ec) return std::unexpected("not a numeric IP address: " + address);
                const tcp::endpoint where(ip, static_cast<std::uint16_t>(chosen));
                // Opened here so that no child process inherits it.
                const int fd = ::socket(where.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
                tcp::acceptor acceptor(accept_io);
                acceptor.assign(where.protocol(), fd, ec);
                if (ec) {
                    ::close(fd);
                    return std::unexpected("socket: " + ec.message());
                }
                // No SO_REUSEPORT: a second server must not share the port unnoticed.
                acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
                if (!ec) acceptor.bind(where, ec);
                if (!ec) acceptor.listen(128, ec);
                if (ec) {
                    last_error = "cannot listen on " + address + ":" + std::to_string(chosen) + ": " + ec.message();
                    retry = options.port == 0 && ec == net::error::address_in_use && !listeners.empty();
                    acceptor.close(ec);
                    close_listeners();
                    break;
                }
                if (chosen == 0) chosen = acceptor.local_endpoint().port();
                listeners.push_back({std::move(acceptor), ip.to_string()});
            }
            if (listeners.size() == options.addresses.size()) {
                port = chosen;
                return {};
            }
            if (!retry) break;
        }
        return std::unexpected(last_error);
    }

    int live_connections() const {
        int live = 0;
        for (const auto& c : connections) live += c->finished ? 0 : 1;
        return live;
    }

    // Joins the threads of connections that have ended.
    void reap() {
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
        for (auto& c : done) c->thread.join();
    }

    void reap_now_and_then() {
        reap_timer.expires_after(kReapInterval);
        reap_timer.async_wait([this](error_code ec) {
            if (ec || stopping) return;
            reap();
            reap_now_and_then();
        });
    }

    void accept_when_ready(Listener& listener) {
        listener.acceptor.async_wait(tcp::acceptor::wait_read, [this, &listener](error_code ec) {
            if (ec || stopping) return;
            reap();
            accept_from(listener);
            accept_when_ready(listener);
        });
    }

    void accept_from(Listener& listener) {
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listener.acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // nothing more waiting (or a transient error)
            tcp::endpoint remote_end;
            if (length > remote_end.capacity()) {
                ::close(fd);
                continue;
            }
            std::memcpy(remote_end.data(), &peer, length);
            remote_end.resize(length);
            // Judged on the acceptor's context, so a flood of refused
            // connections costs no thread and no context.
            tcp::socket accepted(accept_io);
            error_code ec;
            accepted.assign(remote_end.protocol(), fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            if (service.admit && !service.admit(listener.address)) {
                reset_connection(accepted);
                continue;
            }
            std::string remote = remote_end.address().to_string();
            std::lock_guard lock(mutex);
            if (live_connections() >= options.limits.max_connections ||
                per_client[remote] >= options.limits.max_connections_per_client) {
                log::warn(kLog, "connection from {} refused: connection limit reached", remote);
                reset_connection(accepted);
                continue;
            }
            const int released = accepted.release(ec);
            if (ec) continue;
            auto connection = std::make_unique<Connection>();
            connection->socket.assign(remote_end.protocol(), released, ec);
            if (ec) {
                ::close(released);
                continue;
            }
            ++per_client[remote];
            // A head and its body go out in separate writes; without this the
            // body would wait for the client's delayed acknowledgement.
            connection->socket.set_option(tcp::no_delay(true), ec);
            connection->local_address = listener.address;
            connection->remote_address = std::move(remote);
            Connection& c = *connection;
            connections.push_back(std::move(connection));
            c.thread = std::thread([this, &c] { serve(c); });
        }
    }

    void serve(Connection& c) {
        if (tls) c.tls.emplace(c.socket, *tls);
        serve_requests(c);
        c.shut_down();
        std::lock_guard lock(mutex);
        if (--per_client[c.remote_address] <= 0) per_client.erase(c.remote_address);
        c.finished = true;
    }

    void refuse(Connection& c, const Refusal& refusal) {
        HttpResponse res = text_response(refusal.status, refusal.reason);
        if (send_response(c, res, false, false, kRefusalStallLimit, options.limits.max_stall) != ResponseEnd::Abort) {
            c.finish(Clock::now() + kLinger);
        }
        c.shut_down();
    }

    void serve_requests(Connection& c) {
        const HttpLimits& limits = options.limits;
        const auto accepted_at = Clock::now();
        if (c.tls && !c.handshake(accepted_at + limits.head_timeout).ok()) return;

        boost::beast::flat_buffer pending;  // bytes read but not used yet: the rest of a head, a body, a pipelined request
        for (int served = 0; served < limits.max_requests_per_connection && !stopping; ++served) {
            const auto wait_start = served == 0 ? accepted_at : Clock::now();
            const auto head_deadline = wait_start + limits.head_timeout;
            const auto first_byte_deadline = served == 0 ? head_deadline : wait_start + limits.idle_timeout;
            auto request_deadline = wait_start + limits.request_timeout;
            const Refusal too_large{431, "request head larger than " + std::to_string(limits.max_head_bytes) + " bytes"};

            RequestParser parser(limits.max_head_bytes, limits.max_header_count);
            std::string head;  // the head's bytes as Beast took them
            for (;;) {
                const bool parse = parser.got_some() || drop_line_ends(pending);
                if (parse && pending.size() > 0) {
                    error_code ec;
                    const std::size_t used = parser.put(pending.data(), ec);
                    head.append(static_cast<const char*>(pending.data().data()), used);
                    pending.consume(used);
                    if (parser.is_header_done()) break;
                    if (ec && ec != http::error::need_more) {
                        return refuse(c, refusal_of(parser, ec,
                                                    {static_cast<const char*>(pending.data().data()), pending.size()}));
                    }
                }
                if (head.size() + pending.size() >= limits.max_head_bytes) return refuse(c, too_large);
                const bool idle = head.empty() && pending.size() == 0;
                const std::size_t room =
                    std::min(kReadChunk, limits.max_head_bytes + 4 - head.size() - pending.size());
                const IoResult got =
                    c.read_some(pending.prepare(room), idle ? first_byte_deadline : head_deadline);
                if (got.timed_out && !(idle && served > 0)) return refuse(c, {408, "request head not received in time"});
                if (!got.ok()) return;
                pending.commit(got.bytes);
                if (idle && served > 0) request_deadline = Clock::now() + limits.request_timeout;
            }
            if (head.size() - 4 > limits.max_head_bytes) return refuse(c, too_large);
            if (has_folded_line(head)) return refuse(c, {400, "folded header lines are not accepted"});

            HttpRequest& request = parser.request;
            request.local_address = c.local_address;
            request.remote_address = c.remote_address;
            const std::uint64_t length = parser.content_length().value_or(0);
            const std::size_t body_limit = service.body_limit ? service.body_limit(request) : 0;
            if (length > body_limit) {
                return refuse(c, {413, "request body larger than " + std::to_string(body_limit) + " bytes"});
            }
            if (expects_continue(request) && pending.size() < length && !send_continue(c, limits.write_stall_limit)) {
                return;
            }
            while (!parser.is_done()) {
                if (pending.size() == 0) {
                    const std::size_t room = std::min<std::uint64_t>(kReadChunk, length - request.body.size());
                    const IoResult got = c.read_some(pending.prepare(room), request_deadline);
                    if (got.timed_out) return refuse(c, {408, "request body not received in time"});
                    if (!got.ok()) return;
                    pending.commit(got.bytes);
                }
                error_code ec;
                pending.consume(parser.put(pending.data(), ec));
                if (ec && ec != http::error::need_more) return refuse(c, {400, "malformed request body"});
            }

            HttpResponse response = handle(request);
            const bool keep_alive =
                parser.keep_alive() && !stopping && served + 1 < limits.max_requests_per_connection;
            switch (send_response(c, response, request.method == "HEAD", keep_alive, limits.write_stall_limit,
                                  limits.max_stall)) {
                case ResponseEnd::Complete: break;
                case ResponseEnd::CloseAfter: return c.finish(Clock::now() + kLinger);
                case ResponseEnd::Abort: return;
            }
        }
        c.finish(Clock::now() + kLinger);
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
        failed.close = true;
        return failed;
    }
};

BeastServer::BeastServer(HttpServerOptions options, HttpService service)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(service))) {}

BeastServer::~BeastServer() { stop(); }

std::expected<int, std::string> BeastServer::bind() {
    auto& s = *impl_;
    if (s.acceptor.joinable()) return std::unexpected("server is already running");
    if (!s.listeners.empty()) return s.port;
    if (s.options.tls_cert.has_value() != s.options.tls_key.has_value()) {
        return std::unexpected("a TLS certificate and its key must be given together");
    }
    if (s.options.tls_cert) {
        auto context = load_tls(*s.options.tls_cert, *s.options.tls_key);
        if (!context) return std::unexpected(context.error());
        s.tls = std::move(*context);
    }
    if (auto bound = s.bind_all(); !bound) return std::unexpected(bound.error());
    return s.port;
}

std::expected<int, std::string> BeastServer::start() {
    auto& s = *impl_;
    auto bound = bind();
    if (!bound) return bound;
    s.stopping = false;
    s.accept_io.restart();
    for (auto& listener : s.listeners) s.accept_when_ready(listener);
    s.reap_now_and_then();
    s.acceptor = std::thread([&s] { s.accept_io.run(); });
    return s.port;
}

void BeastServer::stop() {
    auto& s = *impl_;
    if (!s.acceptor.joinable()) {
        s.close_listeners();  // bound but never started
        return;
    }
    s.stopping = true;
    net::post(s.accept_io, [&s] {
        s.close_listeners();
        s.reap_timer.cancel();
    });
    s.acceptor.join();

    std::vector<Connection*> live;
    {
        std::lock_guard lock(s.mutex);
        for (auto& c : s.connections) {
            c->stopping = true;
            net::post(c->io, [&conn = *c] { conn.shut_down(); });  // wakes every wait of its thread
            live.push_back(c.get());
        }
    }
    for (Connection* c : live) c->thread.join();
    s.connections.clear();
    s.per_client.clear();
}

bool BeastServer::running() const { return impl_->acceptor.joinable() && !impl_->stopping; }

int BeastServer::port() const { return impl_->port; }

bool BeastServer::tls() const { return impl_->tls != nullptr; }

}  // namespace qor::devserver

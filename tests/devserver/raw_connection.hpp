#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qor::testing {

// A whole HTTP/1.1 response as read off a raw connection.
struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

inline std::optional<RawResponse> parse_raw_response(std::string_view text) {
    const auto head_end = text.find("\r\n\r\n");
    if (!text.starts_with("HTTP/1.1 ") || head_end == std::string_view::npos || text.size() < 12) return std::nullopt;
    RawResponse res;
    res.status = std::atoi(std::string(text.substr(9, 3)).c_str());
    std::string_view head = text.substr(0, head_end);
    head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            res.headers[name] = std::string(value);
        }
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 2);
    }
    res.body = std::string(text.substr(head_end + 4));
    if (auto length = res.headers.find("content-length"); length != res.headers.end()) {
        res.body.resize(std::min(res.body.size(), static_cast<std::size_t>(std::stoull(length->second))));
    }
    return res;
}

// A bare TCP connection to a loopback server, for requests no well-behaved
// client would send: half-written heads, endless headers, chosen source
// addresses. Every wait is bounded.
class RawConnection {
public:
    using Ms = std::chrono::milliseconds;

    // Connects to `to`:`port`, from the source address `from` when given
    // (any 127.x.y.z works on loopback, so tests can be many clients).
    RawConnection(int port, std::string to = "127.0.0.1", std::optional<std::string> from = std::nullopt) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from->c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close();
                return;
            }
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) close();
    }
    ~RawConnection() { close(); }
    RawConnection(RawConnection&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), unread_(std::move(other.unread_)) {}
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False once the server has closed or reset the connection.
    bool send(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return fd_ >= 0;
    }

    // Everything the server sends until it closes (or resets) the connection,
    // or until `limit`; `closed` tells which.
    std::string read_until_closed(Ms limit, bool* closed = nullptr) {
        std::string out = std::exchange(unread_, {});
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool ended = false;
        while (fd_ >= 0 && !ended) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[16 * 1024];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) ended = true;
            else out.append(buffer, static_cast<std::size_t>(n));
        }
        if (closed) *closed = ended;
        return out;
    }

    // One response (head and Content-Length body) on a connection that
    // stays open; nothing when it does not arrive whole within `limit`.
    // Bytes after it stay for the next call (pipelined replies).
    std::optional<RawResponse> read_response(Ms limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fd_ >= 0) {
            if (auto res = parse_raw_response(unread_)) {
                const auto length = res->headers.find("content-length");
                const std::size_t head = unread_.find("\r\n\r\n") + 4;
                if (length == res->headers.end() || unread_.size() >= head + std::stoull(length->second)) {
                    unread_.erase(0, length == res->headers.end() ? unread_.size() : head + res->body.size());
                    return res;
                }
            }
            const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[16 * 1024];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return parse_raw_response(std::exchange(unread_, {}));
            unread_.append(buffer, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // Streams `piece` over and over, reading whatever comes back, until the
    // server closes the connection or `max_bytes` have gone out.
    struct Flood {
        std::size_t sent = 0;
        std::string received;
        bool closed_by_server = false;
    };
    Flood flood(std::string_view piece, std::size_t max_bytes, Ms limit) {
        Flood result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fd_ >= 0 && result.sent < max_bytes && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    result.received.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    result.closed_by_server = true;
                    break;
                }
            }
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    result.closed_by_server = true;
                    break;
                }
                if (n > 0) result.sent += static_cast<std::size_t>(n);
            }
        }
        result.received += read_until_closed(Ms(200));
        return result;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string unread_;  // received after the last response read_response returned
};

// Sends one request and reads the first response to it.
inline std::optional<RawResponse> raw_exchange(int port, std::string_view request, std::string to = "127.0.0.1",
                                               std::optional<std::string> from = std::nullopt) {
    RawConnection c(port, std::move(to), std::move(from));
    if (!c.send(request)) return std::nullopt;
    return c.read_response(std::chrono::seconds(10));
}

}  // namespace qor::testing

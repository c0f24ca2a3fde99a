#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include <openssl/types.h>

namespace qor::devserver {

using Clock = std::chrono::steady_clock;

enum class IoFailure {
    TimedOut,  // the deadline passed
    Closed,    // the peer closed, reset, or the connection was shut down
};

// One accepted connection, plain or TLS, over a non-blocking socket. Every
// wait is bounded by a deadline and ends early once the socket is shut down,
// so a thread serving it can always be stopped. The socket itself belongs to
// the caller; `shut_down` may be called from any thread.
class SocketStream {
public:
    // `ssl` (may be null) is adopted and freed with the stream.
    SocketStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    bool is_tls() const { return ssl_ != nullptr; }

    // TLS only; a plain stream has nothing to do.
    std::expected<void, IoFailure> handshake(Clock::time_point deadline);
    // At least one byte, or a failure.
    std::expected<std::size_t, IoFailure> read_some(std::span<char> out, Clock::time_point deadline);
    // Everything, or a failure when the peer takes nothing for `stall_limit`.
    std::expected<void, IoFailure> write_all(std::string_view data, std::chrono::milliseconds stall_limit);
    // Waits until `until` without reading; false when the connection ended first.
    bool pause_until(Clock::time_point until);
    // Ends the response stream politely: TLS close_notify, then our half of
    // the connection, then whatever the client still sends is read and
    // dropped until it closes or `linger_deadline`, so it sees the last reply.
    void finish(Clock::time_point linger_deadline);
    // Both directions, at once; safe from another thread.
    void shut_down();

private:
    std::expected<void, IoFailure> wait_for(short events, Clock::time_point deadline);

    int fd_;
    SSL* ssl_;
};

}  // namespace qor::devserver

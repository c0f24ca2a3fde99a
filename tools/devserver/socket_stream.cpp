/*
 * Drives one accepted connection over a non-blocking socket, through OpenSSL when an SSL object
 * was given and through plain recv and send otherwise. Each I/O method tries the operation first
 * and waits in wait_for only on a would-block result. It polls for whichever direction OpenSSL or
 * the kernel asked for, so a TLS read may wait for writability and a TLS write for readability.
 * Calls go handshake first, then read_some and write_all as the request loop needs, then finish;
 * shut_down, from another thread, wakes any pending poll. The SSL object is freed with the stream,
 * while the descriptor stays with the caller.
 */
#include "socket_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace qor::devserver {
namespace {

// Milliseconds left for poll, clamped to 0..60000 so the cast to int cannot overflow; a later
// deadline just makes callers poll again, e.g. 90 s left gives 60000 now and the remaining 30000
// on the next pass.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

SocketStream::~SocketStream() { SSL_free(ssl_); }

std::expected<void, IoFailure> SocketStream::wait_for(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd_, events, 0};
        const int timeout = remaining_ms(deadline);
        const int rc = ::poll(&p, 1, timeout);
        if (rc > 0) return {};  // ready, or hung up: the next call says which
        // EINTR re-polls with the time still left; a zero return before the deadline, which only
        // the 60 s clamp allows, loops rather than failing.
        if (rc < 0 && errno != EINTR) return std::unexpected(IoFailure::Closed);
        if (rc == 0 && Clock::now() >= deadline) return std::unexpected(IoFailure::TimedOut);
    }
}

std::expected<void, IoFailure> SocketStream::handshake(Clock::time_point deadline) {
    if (!ssl_) return {};
    for (;;) {
        // SSL_get_error consults the thread's error queue, so a stale entry from an earlier
        // failure would turn a want-read into a fatal error; the queue is emptied before every
        // call.
        ERR_clear_error();
        const int rc = SSL_accept(ssl_);
        if (rc == 1) return {};
        const int error = SSL_get_error(ssl_, rc);
        std::expected<void, IoFailure> waited;
        if (error == SSL_ERROR_WANT_READ) {
            waited = wait_for(POLLIN, deadline);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            waited = wait_for(POLLOUT, deadline);
        } else {
            ERR_clear_error();
            return std::unexpected(IoFailure::Closed);
        }
        if (!waited) return waited;
    }
}

std::expected<std::size_t, IoFailure> SocketStream::read_some(std::span<char> out, Clock::time_point deadline) {
    // Capped at 1 MiB so the length fits the int that SSL_read takes; the caller just gets a
    // shorter read and asks again.
    const int want = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 20));
    for (;;) {
        std::expected<void, IoFailure> waited;
        if (ssl_) {
            ERR_clear_error();
            const int n = SSL_read(ssl_, out.data(), want);
            if (n > 0) return static_cast<std::size_t>(n);
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) {
                waited = wait_for(POLLIN, deadline);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                waited = wait_for(POLLOUT, deadline);
            } else {
                ERR_clear_error();
                return std::unexpected(IoFailure::Closed);
            }
        } else {
            // recv returning 0 means the peer finished sending, which ends the connection for this
            // reader.
            const ssize_t n = ::recv(fd_, out.data(), static_cast<std::size_t>(want), MSG_DONTWAIT);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) return std::unexpected(IoFailure::Closed);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoFailure::Closed);
            waited = wait_for(POLLIN, deadline);
        }
        if (!waited) return std::unexpected(waited.error());
    }
}

// No absolute deadline here: the stall window restarts after each successful write, so a slow but
// steady client is served to the end and only one taking nothing for stall_limit fails.
std::expected<void, IoFailure> SocketStream::write_all(std::string_view data, std::chrono::milliseconds stall_limit) {
    while (!data.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        short wait_events = POLLOUT;
        if (ssl_) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, data.data(), chunk);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const int error = SSL_get_error(ssl_, n);
            // A TLS write can need incoming records first (for example during a key update), so
            // the wait switches to readability.
            if (error == SSL_ERROR_WANT_READ) {
                wait_events = POLLIN;
            } else if (error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return std::unexpected(IoFailure::Closed);
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, which
            // would end the process.
            const ssize_t n = ::send(fd_, data.data(), static_cast<std::size_t>(chunk), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return std::unexpected(IoFailure::Closed);
        }
        if (auto waited = wait_for(wait_events, Clock::now() + stall_limit); !waited) return waited;
    }
    return {};
}

bool SocketStream::pause_until(Clock::time_point until) {
    for (;;) {
        // POLLRDHUP alone: woken by the peer closing or a local shut_down (POLLHUP),
        // not by bytes a pipelining client may already have sent.
        pollfd p{fd_, POLLRDHUP, 0};
        const int rc = ::poll(&p, 1, remaining_ms(until));
        // Any event, including POLLHUP and POLLERR that poll reports unasked, means the peer
        // closed or shut_down was called.
        if (rc > 0) return false;
        if (rc < 0 && errno != EINTR) return false;
        if (rc == 0 && Clock::now() >= until) return true;
    }
}

// Closing straight after the last reply while the client's unread bytes sit in the receive buffer
// can make the kernel send a reset, which may discard the reply in flight; sending our FIN first
// and draining avoids that.
void SocketStream::finish(Clock::time_point linger_deadline) {
    if (ssl_) {
        ERR_clear_error();
        (void)SSL_shutdown(ssl_);  // sends close_notify; the client's answer is not awaited
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    // Bounded in time and in bytes: a client streaming forever is cut off.
    char sink[16 * 1024];
    // At most 8 MiB of client input is discarded, 16 KiB per recv.
    for (std::size_t drained = 0; drained < (8u << 20);) {
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, remaining_ms(linger_deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // Stops on end of stream or a hard error; an EAGAIN after a ready poll only polls again.
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
        if (n > 0) drained += static_cast<std::size_t>(n);
    }
    ::shutdown(fd_, SHUT_RDWR);
}

// Touches only the descriptor, not the SSL object, so it can run while the owning thread is
// blocked in poll; that poll then returns.
void SocketStream::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace qor::devserver

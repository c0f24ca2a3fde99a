#pragma once

#include <chrono>

#include "http_message.hpp"
#include "socket_stream.hpp"

namespace qor::devserver {

struct ResponseContext {
    bool head_only = false;   // HEAD: the same head, no body
    bool keep_alive = true;   // announce Connection: close when false
    std::chrono::milliseconds stall_limit{30'000};  // a client taking no bytes this long is dropped
    std::chrono::seconds max_stall{600};            // a deliberate stall ends after this at the latest
};

enum class ResponseEnd {
    Complete,       // the connection may carry another request
    CloseAfter,     // sent whole, but the connection must end (close-delimited or announced)
    Abort,          // cut, stalled, or the client went away: drop the connection at once
};

// Sends the head and streams the body in 64 KiB pieces (files are read as
// they go out, never whole), following the response's shaping.
ResponseEnd write_response(SocketStream& stream, HttpResponse& response, const ResponseContext& context);

}  // namespace qor::devserver

#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http_message.hpp"

namespace qor::devserver {

// Why a request head was refused: the status to answer and a plain reason.
struct HeadError {
    int status;
    std::string reason;
};

struct RequestHead {
    HttpRequest request;  // method, target, path, version and headers filled in
    std::uint64_t content_length = 0;
    bool keep_alive = true;        // what the client asked for
    bool expects_continue = false;  // "Expect: 100-continue"
};

// Parses a request head: the text before the blank line, without it.
// Strict where leniency has let requests be smuggled or misread: CRLF line
// ends, no folded lines, no white space before a header's colon, one
// Content-Length, no Transfer-Encoding on requests.
std::expected<RequestHead, HeadError> parse_request_head(std::string_view head, std::size_t max_header_count);

}  // namespace qor::devserver

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "open_file.hpp"

namespace qor::devserver {

struct HttpHeader {
    std::string name;
    std::string value;
};

// Case-insensitive lookup of the first header called `name`.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    std::string path;    // the target up to "?", still percent-encoded
    int minor_version = 1;
    std::vector<HttpHeader> headers;
    std::string body;
    std::string local_address;   // the listening address the connection arrived on
    std::string remote_address;  // the client's address

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// Part of an open file sent as a body; the file stays open until sent, so
// the bytes served are those of the file that was checked.
struct FileBody {
    OpenFile file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// How a body goes out. The defaults are a well-behaved server; the rest lets
// a test realm misbehave on purpose (see delivery_fault.hpp).
struct BodyShaping {
    enum class Framing {
        Declared,        // Content-Length
        Chunked,         // Transfer-Encoding: chunked
        CloseDelimited,  // no length; the connection closes after the body
    };
    Framing framing = Framing::Declared;
    std::optional<std::uint64_t> stall_after;  // body bytes sent before going silent
    std::optional<std::uint64_t> cut_after;    // body bytes sent before the connection closes
    std::uint64_t bytes_per_second = 0;        // 0: as fast as the client reads
    bool corrupt = false;                      // flip every byte whose resource offset is a multiple of 4096
    // GET only: the connection closes without any answer (an empty reply), so
    // a probe's HEAD still sees a usable route.
    bool empty_reply = false;

    bool operator==(const BodyShaping&) const = default;
};

struct HttpResponse {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::variant<std::string, FileBody> body;
    BodyShaping shaping;
    bool close = false;  // close the connection after this response

    std::uint64_t body_length() const;
    // Offset of the body's first byte in its resource; wrong bytes are placed by it.
    std::uint64_t body_offset() const;
};

HttpResponse text_response(int status, std::string text, std::string content_type = "text/plain");



}  // namespace qor::devserver

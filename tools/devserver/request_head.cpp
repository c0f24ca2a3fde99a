/*
 * Parses an HTTP/1.x request head into an HttpRequest plus the facts the connection needs: body
 * length, whether to keep the connection open, and whether the client waits for 100 Continue. The
 * request line is split at its first and last spaces, and the target is reduced to a path. Each
 * header line is then checked and kept in order, with Content-Length and Transfer-Encoding handled
 * as they are met. Any violation returns a HeadError carrying the status to answer, never a
 * partial result.
 */
#include "request_head.hpp"

#include <algorithm>
#include <charconv>

namespace qor::devserver {
namespace {

// Letters, digits and the listed punctuation. Used to validate both methods and header names.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Lowers ASCII letters only, so comparisons do not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// True when the comma-separated header value lists `option` (ignoring case).
bool lists_option(std::string_view value, std::string_view option) {
    const std::string text = lower(value);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (trim_ows(rest.substr(0, comma)) == option) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::unexpected<HeadError> refuse(int status, std::string reason) { return std::unexpected(HeadError{status, std::move(reason)}); }

}  // namespace

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head, std::size_t max_header_count) {
    RequestHead out;
    auto& req = out.request;

    auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);

    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    // Needs two distinct spaces. Everything between them becomes the target, so "GET /a b
    // HTTP/1.1" yields "/a b", which the target check then rejects.
    if (first_space == std::string_view::npos || first_space == last_space) return refuse(400, "malformed request line");
    req.method = std::string(request_line.substr(0, first_space));
    req.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
    const std::string_view version = request_line.substr(last_space + 1);
    if (!is_token(req.method)) return refuse(400, "malformed method");
    if (req.target.empty() || req.target.find_first_of(" \t\r\n") != std::string::npos) {
        return refuse(400, "malformed request target");
    }
    if (version == "HTTP/1.1") {
        req.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        req.minor_version = 0;
    } else if (version.starts_with("HTTP/")) {
        return refuse(505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
    } else {
        return refuse(400, "malformed request line");
    }

    // Absolute form ("http://host/path") names the same resources as the path alone.
    std::string_view target = req.target;
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        const auto path_start = target.find('/', scheme + 3);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    }
    if (target.front() != '/') return refuse(400, "request target is not a path");
    req.path = std::string(target.substr(0, target.find('?')));

    std::optional<std::uint64_t> content_length;
    while (!rest.empty()) {
        line_end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 2);
        // The head excludes the final blank line, so an empty line here means a blank line inside
        // the head.
        if (line.empty()) return refuse(400, "empty header line");
        if (line.front() == ' ' || line.front() == '\t') return refuse(400, "folded header lines are not accepted");
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return refuse(400, "header line without a colon");
        const std::string_view name = line.substr(0, colon);
        if (!is_token(name)) return refuse(400, "malformed header name");
        // Only spaces and tabs around the value are trimmed. A space before the colon makes the
        // name fail the token check.
        const std::string_view value = trim_ows(line.substr(colon + 1));
        if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos) {
            return refuse(400, "control characters in a header value");
        }
        // Counts fields already kept, so the field after the max_header_count-th one gets 431.
        if (req.headers.size() >= max_header_count) return refuse(431, "too many header fields");

        const std::string lowered = lower(name);
        if (lowered == "content-length") {
            std::uint64_t length = 0;
            // from_chars takes digits only, so "+5" and "5x" fail, and so does a value too large
            // for 64 bits. A repeated header with the same value is allowed.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
                return refuse(400, "malformed Content-Length");
            }
            if (content_length && *content_length != length) return refuse(400, "conflicting Content-Length");
            content_length = length;
        } else if (lowered == "transfer-encoding") {
            // Any Transfer-Encoding, even a harmless one, is refused.
            return refuse(501, "request bodies must declare their length");
        }
        req.headers.push_back({std::string(name), std::string(value)});
    }

    // A request without Content-Length has no body.
    out.content_length = content_length.value_or(0);
    const auto connection = req.header("Connection");
    // HTTP/1.1 stays open unless Connection lists close. HTTP/1.0 closes unless it lists
    // keep-alive.
    out.keep_alive = req.minor_version == 1 ? !(connection && lists_option(*connection, "close"))
                                            : connection && lists_option(*connection, "keep-alive");
    const auto expect = req.header("Expect");
    // The value is compared whole after lowering: "100-Continue" matches, but a list with another
    // expectation does not.
    out.expects_continue = expect && lower(*expect) == "100-continue";
    return out;
}

}  // namespace qor::devserver

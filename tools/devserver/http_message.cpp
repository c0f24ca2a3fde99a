/*
 * Helpers over the request and response types: a case-insensitive header lookup, the length and
 * starting offset of a body held either as text or as part of an open file, and a builder for a
 * plain text reply.
 */
#include "http_message.hpp"

#include <algorithm>

namespace qor::devserver {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Only ASCII A to Z are folded; every other byte, including non-ASCII ones, must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (equal_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::uint64_t HttpResponse::body_length() const {
    if (const auto* text = std::get_if<std::string>(&body)) return text->size();
    // A body that is not text is a FileBody, so this get cannot throw.
    return std::get<FileBody>(body).length;
}

std::uint64_t HttpResponse::body_offset() const {
    if (const auto* file = std::get_if<FileBody>(&body)) return file->offset;
    return 0;
}

HttpResponse text_response(int status, std::string text, std::string content_type) {
    HttpResponse res;
    res.status = status;
    res.headers.push_back({"Content-Type", std::move(content_type)});
    res.body = std::move(text);
    return res;
}

}  // namespace qor::devserver

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "http_message.hpp"
#include "open_file.hpp"

namespace qor::devserver {

struct PublishedFile {
    OpenFile file;
    std::uint64_t size = 0;
    std::string_view content_type;
};

enum class FileRefusal {
    BadPath,   // "..", ".", an encoded slash or NUL, an empty segment: 400
    Outside,   // resolves (through a symbolic link) outside the folder: 403
    NotFound,  // missing, a folder, or not a regular file: 404
};

// Opens the regular file that a request path ("/client/packages/a.zip",
// still percent-encoded) names under `root`, which must be canonical.
// Symbolic links are followed only while they stay inside `root`.
std::expected<PublishedFile, FileRefusal> open_published_file(const std::filesystem::path& root,
                                                              std::string_view request_path);

HttpResponse refusal_response(FileRefusal refusal);

// 200 with the whole file, 206 with one range, or 416 naming the size; the
// body is streamed from the open file. With `honour_range` false a Range
// header is ignored.
HttpResponse file_response(PublishedFile file, std::optional<std::string_view> range_header, bool honour_range);

}  // namespace qor::devserver

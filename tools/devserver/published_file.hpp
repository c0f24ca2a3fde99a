#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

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
    Withheld,  // one of the server's own files (WithheldFiles): 404 like a missing one
};

// The server's own files, never served whatever path reaches them: the
// account database and the side files SQLite keeps beside it.
class WithheldFiles {
public:
    WithheldFiles() = default;
    // `database` and its -journal, -wal and -shm siblings.
    explicit WithheldFiles(const std::filesystem::path& database);

    // Whether the open file is one of them. Compared by device and inode as
    // the files are now, so a hard link, a symbolic link or any other path
    // to them counts, and side files that came or went since start-up too.
    bool holds(int fd) const;

private:
    std::vector<std::filesystem::path> files_;
};

// Refuses a database inside the published folder (however either path is
// spelt: relative, through symbolic links), since everything in that folder
// is served as it lies. A folder that does not exist holds nothing.
std::expected<void, std::string> check_database_outside(const std::filesystem::path& publish_dir,
                                                        const std::filesystem::path& database);

// Opens the regular file that a request path ("/client/packages/a.zip",
// still percent-encoded) names under `root`, which must be canonical.
// Symbolic links are followed only while they stay inside `root`; the
// withheld files are refused by identity.
std::expected<PublishedFile, FileRefusal> open_published_file(const std::filesystem::path& root,
                                                              std::string_view request_path,
                                                              const WithheldFiles& withheld);

HttpResponse refusal_response(FileRefusal refusal);

// 200 with the whole file, 206 with one range, or 416 naming the size; the
// body is streamed from the open file. With `honour_range` false a Range
// header is ignored.
HttpResponse file_response(PublishedFile file, std::optional<std::string_view> range_header, bool honour_range);

}  // namespace qor::devserver

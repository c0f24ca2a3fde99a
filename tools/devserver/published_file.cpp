/*
 * Maps request paths onto files under a published folder and turns the outcome into HTTP
 * responses. open_published_file decodes and checks each path segment, resolves the result with
 * canonical, and confirms with inside() that it stays under the root. It then opens the file and
 * refuses it if WithheldFiles recognises it by identity. refusal_response or file_response builds
 * the reply from either outcome. check_database_outside is a separate start-up check that the
 * database path does not resolve under the folder.
 */
#include "published_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "byte_range.hpp"
#include "percent_decode.hpp"

namespace qor::devserver {
namespace {

// Decided by the last extension only, and case-sensitively, so "a.JSON" or a name without an
// extension is sent as application/octet-stream.
std::string_view content_type_of(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".zip") return "application/zip";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

// Compares path elements, not text, so "/srv/pub" does not contain "/srv/public/x". Equal paths
// count as inside, and a candidate shorter than the root does not.
bool inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty()) continue;  // the empty last element of a root ending in "/"
        if (c == candidate.end() || *c != *r) return false;
    }
    return true;
}

// `path` with symbolic links resolved as far as the file system has them: a
// link to a file that does not exist yet still names where it would be made.
std::filesystem::path resolved_location(std::filesystem::path path) {
    std::error_code ec;
    path = std::filesystem::absolute(path, ec);
    // Bounded like the kernel's own limit on links in a row.
    for (int hop = 0; hop < 40 && std::filesystem::is_symlink(path, ec); ++hop) {
        const auto target = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    // weakly_canonical resolves the existing leading part and only normalises the rest, so a
    // database file not yet created still gets a comparable location.
    return std::filesystem::weakly_canonical(path, ec);
}

}  // namespace

WithheldFiles::WithheldFiles(const std::filesystem::path& database) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(database, ec);
    // If the path cannot be made absolute, it is used as given. The paths are stat'ed afresh on
    // every holds() call.
    const auto& base = ec ? database : absolute;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files_.emplace_back(base.string() + suffix);
}

bool WithheldFiles::holds(int fd) const {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return true;  // unknown: not served
    for (const auto& file : files_) {
        struct stat own {};
        // A side file that does not exist right now fails stat and matches nothing.
        if (::stat(file.c_str(), &own) == 0 && own.st_dev == opened.st_dev && own.st_ino == opened.st_ino) return true;
    }
    return false;
}

std::expected<void, std::string> check_database_outside(const std::filesystem::path& publish_dir,
                                                        const std::filesystem::path& database) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(publish_dir, ec);
    // A publish folder that canonical cannot resolve, such as a missing one, passes the check.
    if (ec) return {};
    if (!inside(root, resolved_location(database))) return {};
    return std::unexpected("the database " + database.string() + " lies inside the published folder " +
                           publish_dir.string() + ", which every client can read; keep it outside (--db)");
}

std::expected<PublishedFile, FileRefusal> open_published_file(const std::filesystem::path& root,
                                                              std::string_view request_path,
                                                              const WithheldFiles& withheld) {
    if (!request_path.starts_with('/')) return std::unexpected(FileRefusal::BadPath);
    std::filesystem::path relative;
    std::string_view rest = request_path.substr(1);
    // A bare "/" names the folder itself, which is never served.
    if (rest.empty()) return std::unexpected(FileRefusal::NotFound);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view raw = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        // "/a//b" gives an empty segment in the middle and is refused as BadPath. "/a/" gives an
        // empty last segment and is refused as NotFound.
        if (raw.empty()) return std::unexpected(last ? FileRefusal::NotFound : FileRefusal::BadPath);
        const auto segment = percent_decode(raw);
        // The checks run after decoding, so "%2e%2e" and "%2F" are refused just like ".." and "/".
        // The explicit length 3 keeps the NUL in the searched set.
        if (!segment || *segment == "." || *segment == ".." ||
            segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
            return std::unexpected(FileRefusal::BadPath);
        }
        relative /= *segment;
        if (last) break;
        rest.remove_prefix(slash + 1);
    }

    std::error_code ec;
    // canonical follows every link and fails on a missing file, so a link leading out of the
    // folder surfaces here as a path that inside() rejects.
    const auto resolved = std::filesystem::canonical(root / relative, ec);
    if (ec) return std::unexpected(FileRefusal::NotFound);
    if (!inside(root, resolved)) return std::unexpected(FileRefusal::Outside);
    // The resolved path has no links left; O_NOFOLLOW keeps one from being swapped in.
    OpenFile file(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.is_open()) return std::unexpected(FileRefusal::NotFound);
    struct stat info {};
    // Checked on the open descriptor, so the answer describes the file actually read, whatever the
    // path names afterwards.
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(FileRefusal::NotFound);
    if (withheld.holds(file.fd())) return std::unexpected(FileRefusal::Withheld);
    return PublishedFile{std::move(file), static_cast<std::uint64_t>(info.st_size), content_type_of(resolved)};
}

HttpResponse refusal_response(FileRefusal refusal) {
    switch (refusal) {
        case FileRefusal::BadPath: return text_response(400, "path not accepted");
        case FileRefusal::Outside: return text_response(403, "outside the published folder");
        case FileRefusal::NotFound:
        // Withheld shares the 404 of a missing file, so a client cannot tell that the server's own
        // file exists.
        case FileRefusal::Withheld: break;
    }
    return text_response(404, "not found");
}

HttpResponse file_response(PublishedFile file, std::optional<std::string_view> range_header, bool honour_range) {
    const std::uint64_t size = file.size;
    const RangeAnswer answer = honour_range ? resolve_range(range_header, size) : RangeAnswer{WholeFile{}};
    if (std::holds_alternative<UnsatisfiableRange>(answer)) {
        HttpResponse res = text_response(416, "range not satisfiable");
        res.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
        return res;
    }
    HttpResponse res;
    res.headers.push_back({"Content-Type", std::string(file.content_type)});
    res.headers.push_back({"Accept-Ranges", "bytes"});
    if (const auto* range = std::get_if<ByteRange>(&answer)) {
        res.status = 206;
        res.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size)});
        // Range bounds are inclusive. Bytes 100-199 of a 500-byte file give "bytes 100-199/500"
        // and a 100-byte body starting at offset 100. The descriptor's ownership moves into the
        // body.
        res.body = FileBody{std::move(file.file), range->first, range->last - range->first + 1};
    } else {
        res.status = 200;
        res.body = FileBody{std::move(file.file), 0, size};
    }
    return res;
}

}  // namespace qor::devserver

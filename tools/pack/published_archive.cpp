/*
 * Reads a published ZIP archive back the way a launcher does and hashes its entries.
 * read_published_archive takes the last bytes of the file and lets archive::locate_directory find
 * the central directory in them. When the directory starts earlier than those bytes, it rereads
 * from the directory's start, then hands the directory records to archive::parse_directory.
 * entry_sha256s takes that ZipDirectory and opens the same file with libzip. Both readers must
 * agree on the entry count and each name before every entry is streamed through SHA-256 and its
 * byte count checked against the directory.
 */
#include "published_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"

namespace qor::pack {
namespace {

// Reads exactly length bytes at offset; a failed open, a failed seek and a short read all end in
// the same "cannot be read" error.
std::expected<std::string, std::string> read_range(const std::filesystem::path& file, std::uint64_t offset,
                                                   std::uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (in) in.seekg(static_cast<std::streamoff>(offset));
    if (in) in.read(bytes.data(), static_cast<std::streamsize>(length));
    if (!in || static_cast<std::uint64_t>(in.gcount()) != length) {
        return std::unexpected(fmt::format("{}: cannot be read", fs::display(file)));
    }
    return bytes;
}

}  // namespace

std::expected<PublishedArchive, std::string> read_published_archive(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(file), fs::io_error_text(ec)));
    // Capping at the file size reads a small file whole and keeps size - tail_length from going
    // below zero.
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, archive::kDirectoryTailBytes);
    auto tail = read_range(file, size - tail_length, tail_length);
    if (!tail) return std::unexpected(tail.error());
    const auto location = archive::locate_directory(*tail, size - tail_length, size);
    if (!location) return std::unexpected(fmt::format("{}: {}", fs::display(file), location.error()));
    PublishedArchive published{size, {}, {}};
    // When the directory starts inside the tail, its bytes are already in memory: with the tail at
    // 6000..9999 of a 10000-byte file and the directory at 9500, the kept text starts at tail
    // index 3500. A directory at 2000 is reread as bytes 2000..9999.
    if (location->offset >= size - tail_length) {
        published.directory_tail = tail->substr(static_cast<std::size_t>(location->offset - (size - tail_length)));
    } else {
        auto bytes = read_range(file, location->offset, size - location->offset);
        if (!bytes) return std::unexpected(bytes.error());
        published.directory_tail = std::move(*bytes);
    }
    auto directory = archive::parse_directory(
        std::string_view(published.directory_tail).substr(0, static_cast<std::size_t>(location->size)), *location, size);
    if (!directory) return std::unexpected(fmt::format("{}: {}", fs::display(file), directory.error()));
    published.directory = std::move(*directory);
    return published;
}

std::expected<std::vector<std::string>, std::string> entry_sha256s(const std::filesystem::path& file,
                                                                   const archive::ZipDirectory& directory) {
    int error = 0;
    // zip_discard closes the read-only handle without writing anything back.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(fs::display(file).c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!zip) return std::unexpected(fmt::format("{}: not readable as a ZIP archive", fs::display(file)));
    // A count that differs means libzip and the launcher's reader see different archives, so index
    // i could not name the same entry in both.
    if (static_cast<std::uint64_t>(zip_get_num_entries(zip.get(), 0)) != directory.entries.size()) {
        return std::unexpected(fmt::format("{}: its entries do not read alike twice", fs::display(file)));
    }
    std::vector<std::string> digests;
    digests.reserve(directory.entries.size());
    std::array<char, 64 * 1024> block;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const auto& entry = directory.entries[i];
        // Raw encoding keeps the name bytes unconverted, so they compare byte for byte with the
        // directory's name.
        const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
        if (name == nullptr || entry.name != name) {
            return std::unexpected(fmt::format("{}: {}: its entries do not read alike twice", fs::display(file), entry.name));
        }
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(zip.get(), i, 0), zip_fclose);
        if (!in) return std::unexpected(fmt::format("{}: {}: cannot be read", fs::display(file), entry.name));
        crypto::Sha256 digest;
        std::uint64_t total = 0;
        // Reads in 64 KiB blocks: a negative count is libzip's error, and zero ends the entry.
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), block.data(), block.size());
            if (n < 0) {
                return std::unexpected(fmt::format("{}: {}: {}", fs::display(file), entry.name,
                                                   zip_error_strerror(zip_file_get_error(in.get()))));
            }
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            digest.update(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(n)));
        }
        if (total != entry.size) {
            return std::unexpected(fmt::format("{}: {}: not the size its directory gives", fs::display(file), entry.name));
        }
        digests.push_back(crypto::to_hex(digest.finish()));
    }
    return digests;
}

}  // namespace qor::pack

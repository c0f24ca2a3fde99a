/*
 * Finds which face of a TrueType/OpenType collection holds a given table byte for byte. The
 * collection header gives each face's table-directory offset, face_table scans that directory for
 * the tag, and every read is bounds-checked, so truncated or malformed bytes give nothing instead
 * of reading past the span.
 */
#include "platform/platform.hpp"

#include <algorithm>

namespace qor::platform {
namespace {

// Font files store their numbers big-endian. Nothing when `at` runs past the end.
std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Comparing the remaining length, rather than at + 4, means a huge `at` cannot wrap around;
    // with 10 bytes, at 6 is read and at 7 is refused.
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

std::optional<std::uint16_t> read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The bytes of table `tag` of the face whose table directory starts at `directory`.
std::optional<std::span<const std::uint8_t>> face_table(std::span<const std::uint8_t> file, std::size_t directory,
                                                         std::string_view tag) {
    const auto tables = read_u16(file, directory + 4);
    if (!tables) return std::nullopt;
    for (std::size_t i = 0; i < *tables; ++i) {
        // Table records follow a 12-byte directory header, 16 bytes each (tag, checksum, offset at
        // +8, length at +12), so the third record of a directory at 100 starts at 144.
        const std::size_t record = directory + 12 + i * 16;
        if (record > file.size() || file.size() - record < 16) return std::nullopt;
        if (!std::equal(tag.begin(), tag.end(), file.begin() + static_cast<std::ptrdiff_t>(record))) continue;
        const auto offset = read_u32(file, record + 8);
        const auto length = read_u32(file, record + 12);
        // Offset and length count from the start of the whole file, so a table reaching past its
        // end is refused.
        if (!offset || !length || *offset > file.size() || file.size() - *offset < *length) return std::nullopt;
        return file.subspan(*offset, *length);
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> collection_face_with_table(std::span<const std::uint8_t> collection, std::string_view tag,
                                              std::span<const std::uint8_t> table) {
    constexpr std::string_view kCollectionTag = "ttcf";
    if (tag.size() != 4 || collection.size() < 12 ||
        !std::equal(kCollectionTag.begin(), kCollectionTag.end(), collection.begin())) {
        return std::nullopt;
    }
    const auto faces = read_u32(collection, 8);
    if (!faces) return std::nullopt;
    // A real collection has a handful of faces; the count is not trusted further than the file's length.
    for (std::uint32_t i = 0; i < *faces && i < 1024; ++i) {
        // Face directory offsets are 4 bytes each, starting at byte 12 after the tag, version and
        // face count.
        const auto directory = read_u32(collection, 12 + std::size_t{i} * 4);
        if (!directory) return std::nullopt;
        const auto found = face_table(collection, *directory, tag);
        // A face without the tag, or with an unreadable directory, is skipped rather than ending
        // the search; the first match wins.
        if (found && std::ranges::equal(*found, table)) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace qor::platform

/*
 * Reads a ZIP archive's central directory from bytes the caller supplies. locate_directory
 * searches a tail of the archive for the end record, follows the ZIP64 locator when a field is
 * saturated, and checks where the directory lies. The caller then passes exactly those directory
 * bytes to parse_directory, which decodes each record into a ZipEntry and checks that entries'
 * headers and data do not overlap. local_data_offset later compares one entry's local header with
 * its directory record and gives where the entry's data starts.
 */
#include "archive/zip_directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

namespace qor::archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
// A field holding kSaturated32 or kSaturated16 has its real value in a ZIP64 record.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr std::uint16_t kSaturated16 = 0xFFFF;

// Little-endian fields of a byte string; the caller checks the length first.
std::uint16_t u16(std::string_view b, std::size_t at) {
    // Each byte is cast to unsigned char first, so bytes at or above 0x80 do not sign-extend.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// a + b, or nothing when it does not fit.
std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) {
    // Written as a > max - b so that the check itself cannot wrap.
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
    return a + b;
}

std::unexpected<std::string> refused(std::string why) { return std::unexpected(std::move(why)); }

// The ZIP64 end record the locator before the end record points at; it must
// lie inside `tail`.
std::expected<DirectoryLocation, std::string> zip64_location(std::string_view tail, std::uint64_t tail_offset,
                                                             std::size_t end_at, std::uint64_t* directory_bound) {
    // The locator must sit directly before the end record, inside the same tail.
    if (end_at < kZip64LocatorBytes) return refused("the ZIP64 end locator is missing");
    const std::size_t locator = end_at - kZip64LocatorBytes;
    if (u32(tail, locator) != kZip64LocatorSignature) return refused("the ZIP64 end locator is missing");
    if (u32(tail, locator + 4) != 0 || u32(tail, locator + 16) > 1) return refused("archives split over disks are not read");
    const std::uint64_t record = u64(tail, locator + 8);
    // The record's absolute offset must fall inside the tail and leave kZip64EndBytes before the
    // locator. Example: with the tail at 1000, the record at 1100 and the locator at 200 in the
    // tail, the record sits at 100, leaving 100 bytes, which is enough.
    if (record < tail_offset || record - tail_offset > locator || locator - (record - tail_offset) < kZip64EndBytes) {
        return refused("the ZIP64 end record lies outside the archive's end");
    }
    const auto at = static_cast<std::size_t>(record - tail_offset);
    if (u32(tail, at) != kZip64EndSignature) return refused("the ZIP64 end record is damaged");
    if (u32(tail, at + 16) != 0 || u32(tail, at + 20) != 0) return refused("archives split over disks are not read");
    *directory_bound = record;
    return DirectoryLocation{u64(tail, at + 48), u64(tail, at + 40), u64(tail, at + 32)};
}

// Reads the ZIP64 extra field of a directory record: the 64-bit values of
// the fields the record saturated, in their fixed order.
std::expected<void, std::string> apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_saturated,
                                                   bool compressed_saturated, bool offset_saturated) {
    std::size_t at = 0;
    // Walks the extra field's blocks of id, length and data. A block that runs past the field ends
    // the walk, so any saturated field is then left unfilled and refused below.
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = u16(extra, at);
        const std::uint16_t length = u16(extra, at + 2);
        if (at + 4 + length > extra.size()) break;
        if (id == kZip64ExtraId) {
            std::size_t field = at + 4;
            const std::size_t end = field + length;
            // Only saturated fields are present, in the fixed order size, compressed size, header
            // offset. Example: with only the offset saturated, the block's first eight bytes are
            // the offset.
            for (auto [saturated, target] : {std::pair{size_saturated, &entry.size},
                                             std::pair{compressed_saturated, &entry.compressed_size},
                                             std::pair{offset_saturated, &entry.local_header_offset}}) {
                if (!saturated) continue;
                if (field + 8 > end) return refused(fmt::format("{}: its ZIP64 sizes are cut short", entry.name));
                *target = u64(extra, field);
                field += 8;
            }
            return {};
        }
        at += 4 + length;
    }
    if (size_saturated || compressed_saturated || offset_saturated) {
        return refused(fmt::format("{}: its ZIP64 sizes are missing", entry.name));
    }
    return {};
}

}  // namespace

std::expected<DirectoryLocation, std::string> locate_directory(std::string_view tail, std::uint64_t tail_offset,
                                                               std::uint64_t archive_size) {
    // The tail must end exactly where the archive ends, or positions in it would not match
    // positions in the archive.
    if (tail.size() < kEndBytes || tail_offset + tail.size() != archive_size) {
        return refused("too short to be a ZIP archive");
    }
    // The end record is the last one whose comment reaches exactly to the end.
    std::optional<std::size_t> end_at;
    // The end record's comment is at most 0xFFFF bytes, so the record cannot start further back
    // than that from its last possible position.
    const std::size_t lowest = tail.size() >= kEndBytes + 0xFFFF ? tail.size() - kEndBytes - 0xFFFF : 0;
    // Scans backwards and takes the last position whose comment length reaches exactly the end.
    // Example: in a 100-byte tail, a record with a 10-byte comment matches at 68, since 68 + 22 +
    // 10 = 100.
    for (std::size_t at = tail.size() - kEndBytes + 1; at-- > lowest;) {
        if (u32(tail, at) == kEndSignature && at + kEndBytes + u16(tail, at + 20) == tail.size()) {
            end_at = at;
            break;
        }
    }
    if (!end_at) return refused("no ZIP end record: not a ZIP archive, or one cut short");
    const std::size_t e = *end_at;
    // Both disk numbers must be 0; the directory's disk may also be saturated.
    if (u16(tail, e + 4) != 0 || (u16(tail, e + 6) != 0 && u16(tail, e + 6) != kSaturated16)) {
        return refused("archives split over disks are not read");
    }
    std::uint64_t bound = tail_offset + e;  // the directory ends before the end record
    DirectoryLocation location{u32(tail, e + 16), u32(tail, e + 12), u16(tail, e + 10)};
    // Any saturated field sends the reading to the ZIP64 records, which then supply all three
    // values.
    if (location.entry_count == kSaturated16 || location.size == kSaturated32 || location.offset == kSaturated32) {
        auto zip64 = zip64_location(tail, tail_offset, e, &bound);
        if (!zip64) return std::unexpected(zip64.error());
        location = *zip64;
    }
    const auto end = sum(location.offset, location.size);
    // sum refuses an offset plus size that would wrap; the directory must end at or before the end
    // record.
    if (!end || *end > bound) return refused("the central directory lies outside the archive");
    if (location.size > kMaxDirectoryBytes) {
        return refused(fmt::format("the central directory is larger than {} bytes", kMaxDirectoryBytes));
    }
    if (location.entry_count > kMaxDirectoryEntries) {
        return refused(fmt::format("more than {} entries", kMaxDirectoryEntries));
    }
    // Each directory record is at least kCentralBytes long. Example: 3 entries need 138 bytes, so
    // a 100-byte directory is refused.
    if (location.entry_count * kCentralBytes > location.size) {
        return refused("the central directory is smaller than its entries");
    }
    return location;
}

std::expected<ZipDirectory, std::string> parse_directory(std::string_view bytes, const DirectoryLocation& location,
                                                         std::uint64_t archive_size) {
    // The caller must pass exactly the bytes that locate_directory described.
    if (bytes.size() != location.size) return refused("the central directory arrived cut short");
    ZipDirectory directory;
    directory.archive_size = archive_size;
    directory.directory_offset = location.offset;
    directory.entries.reserve(static_cast<std::size_t>(location.entry_count));
    std::vector<std::uint64_t> header_lengths;  // local header without its extra field
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < location.entry_count; ++i) {
        if (at + kCentralBytes > bytes.size() || u32(bytes, at) != kCentralSignature) {
            return refused(fmt::format("directory record {} is damaged", i + 1));
        }
        const std::size_t name_length = u16(bytes, at + 28);
        const std::size_t extra_length = u16(bytes, at + 30);
        const std::size_t comment_length = u16(bytes, at + 32);
        // Built from 16-bit lengths and checked against the bytes before any of them is read.
        const std::size_t record_end = at + kCentralBytes + name_length + extra_length + comment_length;
        if (record_end > bytes.size()) return refused(fmt::format("directory record {} is cut short", i + 1));
        ZipEntry entry;
        entry.flags = u16(bytes, at + 8);
        entry.method = u16(bytes, at + 10);
        entry.crc32 = u32(bytes, at + 16);
        entry.compressed_size = u32(bytes, at + 20);
        entry.size = u32(bytes, at + 24);
        entry.local_header_offset = u32(bytes, at + 42);
        // The high byte of the version-made-by field names the system that made the entry; the raw
        // external attributes are kept with it.
        entry.made_on = static_cast<std::uint8_t>(u16(bytes, at + 4) >> 8);
        entry.external_attributes = u32(bytes, at + 38);
        entry.name = std::string(bytes.substr(at + kCentralBytes, name_length));
        if (entry.name.empty()) return refused(fmt::format("directory record {} has no name", i + 1));
        const auto extra = bytes.substr(at + kCentralBytes + name_length, extra_length);
        // Each 32-bit field holding kSaturated32 takes its value from the ZIP64 extra block.
        if (auto applied = apply_zip64_extra(extra, entry, entry.size == kSaturated32,
                                             entry.compressed_size == kSaturated32,
                                             entry.local_header_offset == kSaturated32);
            !applied) {
            return std::unexpected(applied.error());
        }
        if (u16(bytes, at + 34) != 0 && u16(bytes, at + 34) != kSaturated16) {
            return refused("archives split over disks are not read");
        }
        // The local header's fixed part plus the name as the directory records it; the local extra
        // field's length is known only from the local header itself.
        header_lengths.push_back(kLocalHeaderFixedBytes + name_length);
        directory.entries.push_back(std::move(entry));
        at = record_end;
    }

    // Every entry's header and data lie before the directory, one after the other.
    std::vector<std::size_t> order(directory.entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Once sorted by header offset, each entry may run up to the next entry's header, and the last
    // one up to the directory.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return directory.entries[a].local_header_offset < directory.entries[b].local_header_offset;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        ZipEntry& entry = directory.entries[order[k]];
        entry.span_end = k + 1 < order.size() ? directory.entries[order[k + 1]].local_header_offset : location.offset;
        const auto header_end = sum(entry.local_header_offset, header_lengths[order[k]]);
        const auto data_end = header_end ? sum(*header_end, entry.compressed_size) : std::nullopt;
        // Example: an entry at 0 whose header takes 40 bytes and whose data takes 70 ends at 110,
        // past a next header at 100, and is refused. Two entries sharing one header offset are
        // refused too, because the first one's span then ends where it starts.
        if (!data_end || *data_end > entry.span_end) {
            return refused(fmt::format("{}: its bytes lie outside the archive or over another entry", entry.name));
        }
    }
    return directory;
}

std::expected<std::uint64_t, std::string> local_data_offset(std::string_view header, const ZipEntry& entry) {
    // `header` starts at the entry's local header offset and must hold at least the fixed part.
    if (header.size() < kLocalHeaderFixedBytes || u32(header, 0) != kLocalSignature) {
        return refused(fmt::format("{}: no local header where the directory says", entry.name));
    }
    const std::size_t name_length = u16(header, 26);
    const std::size_t extra_length = u16(header, 28);
    if (header.size() < kLocalHeaderFixedBytes + name_length) {
        return refused(fmt::format("{}: its local header is cut short", entry.name));
    }
    if (header.substr(kLocalHeaderFixedBytes, name_length) != entry.name) {
        return refused(fmt::format("{}: the local header names another file", entry.name));
    }
    if (u16(header, 8) != entry.method) {
        return refused(fmt::format("{}: the local header disagrees with the directory", entry.name));
    }
    // With the data-descriptor flag set, the local CRC and sizes need not be filled in, so they
    // are compared only without it; a saturated local size passes.
    if ((u16(header, 6) & kDataDescriptorFlag) == 0) {
        const std::uint32_t compressed = u32(header, 18);
        const std::uint32_t size = u32(header, 22);
        const bool sizes_agree = (compressed == kSaturated32 || compressed == entry.compressed_size) &&
                                 (size == kSaturated32 || size == entry.size);
        if (u32(header, 14) != entry.crc32 || !sizes_agree) {
            return refused(fmt::format("{}: the local header disagrees with the directory", entry.name));
        }
    }
    // The offset counts from the local header's start. The local extra length can differ from the
    // directory's, so it is taken from the local header.
    const std::uint64_t data_offset = kLocalHeaderFixedBytes + name_length + extra_length;
    const auto data_end = sum(entry.local_header_offset + data_offset, entry.compressed_size);
    // The data must still end within the entry's span once the local extra field is counted.
    if (!data_end || *data_end > entry.span_end) {
        return refused(fmt::format("{}: its bytes lie outside the archive or over another entry", entry.name));
    }
    return data_offset;
}

}  // namespace qor::archive

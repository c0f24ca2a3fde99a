#pragma once

// What a ZIP archive says about its files, read from its last bytes alone:
// the end record, the central directory and, for one entry at a time, its
// local header. Nothing here trusts the archive: every offset and size is
// checked against the archive's length and the other entries before it is
// used to ask for bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qor::archive {

struct ZipEntry {
    std::string name;  // as stored
    std::uint16_t method = 0;  // 0 stored, 8 deflated; others are refused where the bytes are needed
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint8_t made_on = 0;                 // the system that wrote it (3: Unix)
    std::uint32_t external_attributes = 0;    // on Unix: the file's mode in the high half
    // Where the entry's bytes end at the latest: the next entry's local
    // header, or the central directory.
    std::uint64_t span_end = 0;

    bool is_folder() const { return name.ends_with('/') || name.ends_with('\\'); }
    // Recorded by a Unix archiver as a symbolic link, or with an execute bit.
    bool is_symbolic_link() const { return made_on == 3 && ((external_attributes >> 16) & 0170000) == 0120000; }
    bool is_executable() const { return made_on == 3 && ((external_attributes >> 16) & 0111) != 0; }
    bool operator==(const ZipEntry&) const = default;
};

struct ZipDirectory {
    std::uint64_t archive_size = 0;
    std::uint64_t directory_offset = 0;
    std::vector<ZipEntry> entries;  // in directory order
};

// Where the central directory lies, as the end record says.
struct DirectoryLocation {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entry_count = 0;
};

// Bounds on what an archive may claim before anything is asked of the
// network or the disk on its word.
inline constexpr std::uint64_t kMaxDirectoryBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxDirectoryEntries = 200'000;
// The end of an archive read first: the end record with the longest comment
// and the ZIP64 locator and record before it.
inline constexpr std::uint64_t kDirectoryTailBytes = 128 * 1024;

// Finds the end record in `tail`, the archive's bytes from `tail_offset` to
// its end (`archive_size`), and checks that the directory it names lies
// within the archive, before the end record, within the bounds above.
std::expected<DirectoryLocation, std::string> locate_directory(std::string_view tail, std::uint64_t tail_offset,
                                                               std::uint64_t archive_size);

// Reads the directory's records (`bytes`: exactly the directory). Each
// entry's local header and data must lie before the directory and no two
// entries may overlap.
std::expected<ZipDirectory, std::string> parse_directory(std::string_view bytes, const DirectoryLocation& location,
                                                         std::uint64_t archive_size);

// The offset of the entry's data from its local header, read from the first
// bytes of the header (at least 30 of them; more is fine). The header must
// name the same file and method, and, unless the archive put them in a data
// descriptor, the same CRC-32 and sizes as the directory.
inline constexpr std::size_t kLocalHeaderFixedBytes = 30;
std::expected<std::uint64_t, std::string> local_data_offset(std::string_view header, const ZipEntry& entry);

}  // namespace qor::archive

#pragma once

// The entry index of a published archive: every entry's name, size, CRC-32
// and SHA-256, the SHA-256 of the whole archive and of its central directory
// (the bytes from the first directory record through the end of the file,
// ZIP64 records and end record included). A manifest package or a patch item
// names it with its SHA-256 (`index`, `indexSha256`), so it is bound by the
// document that binds the archive and carries no signature of its own; its
// archive digest must be that document's, so an old index left at a reused
// path cannot stand in for the new one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_directory.hpp"
#include "documents/version_info.hpp"

namespace qor::documents {

struct IndexedEntry {
    std::string name;  // as the archive stores it
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::string sha256;  // lower-case hexadecimal of the entry's content
    bool operator==(const IndexedEntry&) const = default;
};

struct EntryIndex {
    std::uint64_t archive_size = 0;
    std::string archive_sha256;     // lower-case hexadecimal
    std::uint64_t directory_offset = 0;  // where the first directory record starts
    std::string directory_sha256;   // of the bytes from directory_offset to the end
    std::vector<IndexedEntry> entries;  // in directory order
    bool operator==(const EntryIndex&) const = default;
};

// An index is never larger than this, nor lists more entries than an
// archive's directory may hold (archive::kMaxDirectoryEntries).
inline constexpr std::uint64_t kMaxEntryIndexBytes = 96ull * 1024 * 1024;

// The document qor-pack writes: one JSON object, two-space indented, with a
// final line break. parse_entry_index(render_entry_index(x)) gives x back.
std::string render_entry_index(const EntryIndex& index);

// One JSON object followed only by white space, every member required and of
// its type, digests 64 hexadecimal digits, every name one the launcher would
// unpack (archive::safe_archive_path) and no name twice.
std::expected<EntryIndex, std::string> parse_entry_index(std::string_view body);

// Why an index cannot vouch for an archive.
struct IndexRefused {
    enum class Reason {
        Unreadable,        // too large, not an index, or a name the launcher refuses (`detail`)
        NotTheNamedIndex,  // its bytes are not the SHA-256 the manifest or item gives (`detail`: theirs)
        OtherArchive,      // the index of another archive: its digest or size is not the item's (`detail`: the index's)
        OtherDirectory,    // the directory read is not the indexed one (`detail`: why)
    };
    Reason reason = Reason::Unreadable;
    std::string detail;
    bool operator==(const IndexRefused&) const = default;
};

// What binds an index: the manifest package's or patch item's digests.
struct IndexBinding {
    std::string_view index_sha256;    // "indexSha256"
    std::string_view archive_sha256;  // the package's or item's "sha256"
    std::optional<std::uint64_t> archive_size;  // its "size", when given
};

// The index in `body` when its bytes have the named digest and it names the
// archive the binding names.
std::expected<EntryIndex, IndexRefused> check_entry_index(std::string_view body, const IndexBinding& binding);

// An archive's entries as the repair may take them: names, sizes and digests
// from the index, offsets from a directory whose bytes the index vouches for.
struct BoundArchive {
    EntryIndex index;
    archive::ZipDirectory directory;  // directory.entries[i] is index.entries[i]
};

// Whether `directory_tail` (the archive's bytes from the index's
// directory_offset to its end, read by Range) is the directory the index
// names: its SHA-256, and a readable directory whose entries are the
// index's, in order, with the same names, sizes and CRC-32s.
std::expected<BoundArchive, IndexRefused> bind_directory(EntryIndex index, std::string_view directory_tail);

// Both steps at once: `index_body` checked against the binding, then the
// directory read against it.
std::expected<BoundArchive, IndexRefused> bind_entry_index(std::string_view index_body, const IndexBinding& binding,
                                                           std::string_view directory_tail);

}  // namespace qor::documents

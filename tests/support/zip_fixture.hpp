#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

// One member of a hand-made archive. Names go in byte for byte, so an
// archive can hold what no archiving tool would write ("../x", "C:\x").
struct ZipMember {
    std::string name;
    std::string content;
    bool stored = false;                     // no compression
    std::optional<std::uint32_t> unix_mode;  // e.g. 0120777: a symbolic link whose target is `content`
};

// Writes an archive holding exactly `entries`, in that order.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& entries);

// Where one entry lives inside an archive file.
struct ZipEntryLocation {
    std::size_t central_header = 0;
    std::size_t local_header = 0;
    std::size_t data = 0;
    std::uint32_t compressed_size = 0;
};
ZipEntryLocation locate_zip_entry(const std::string& archive_bytes, std::string_view name);

// Rewrites the uncompressed size entry `name` declares, in both its headers.
void set_declared_size(const std::filesystem::path& archive, std::string_view name, std::uint32_t size);

// Flips the bits of the byte at `offset` into the entry's compressed data.
void damage_entry_data(const std::filesystem::path& archive, std::string_view name, std::size_t offset);

// The names of an archive's entries in directory order.
std::vector<std::string> zip_entry_names(const std::filesystem::path& archive);

// Pseudo-random bytes that do not compress, the same for the same seed.
std::string random_bytes(std::size_t count, std::uint32_t seed);

}  // namespace qor::testing

#pragma once

// A published ZIP archive read back from disk the way a launcher reads one
// over the network: its end, then its central directory and what follows,
// checked by the launcher's own directory reader.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_directory.hpp"

namespace qor::pack {

struct PublishedArchive {
    std::uint64_t size = 0;
    std::string directory_tail;  // the bytes from the first directory record to the end of the file
    archive::ZipDirectory directory;
};

// Fails when the file cannot be read or the launcher would refuse its
// directory (the reader's words).
std::expected<PublishedArchive, std::string> read_published_archive(const std::filesystem::path& file);

// The lower-case SHA-256 of every entry's content, in directory order,
// each checked against its CRC-32 as it is inflated.
std::expected<std::vector<std::string>, std::string> entry_sha256s(const std::filesystem::path& file,
                                                                   const archive::ZipDirectory& directory);

}  // namespace qor::pack

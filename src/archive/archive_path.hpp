#pragma once

// The one check every archive entry name passes before it names a file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/archive_error.hpp"

namespace qor::archive {

// Maps an archive entry name (or a core-file path) to a path relative to the
// game folder made only of plain names. Both "/" and "\" separate; "." parts
// are dropped. Refused as an illegal path (with the name): a drive or UNC
// prefix, a leading separator, "..", any part holding ":" or a character
// Windows cannot store, a Windows device name (CON, NUL.txt, com1, ...), and a
// part ending in "." or " " (Windows strips those, so two names would meet).
// A name with nothing left is refused as an empty path.
std::expected<std::filesystem::path, ArchiveError> safe_archive_path(std::string_view name);

}  // namespace qor::archive

#pragma once

// Why an archive could not be unpacked, and the player's words for it.

#include <string>

#include "texts/status_texts.hpp"

namespace qor::archive {

// An archive that could not be unpacked: a name the launcher refuses, a stop
// request, or the text of the file system or the archive reader.
struct ArchiveError {
    enum class Kind { EmptyPath, IllegalPath, Stopped, Other };
    Kind kind = Kind::Other;
    std::string text;  // the refused name, or the reader's or file system's text
    bool operator==(const ArchiveError&) const = default;
};

// The error in the words of `t` (the refused name, or the reader's text as it is).
std::string archive_error_text(const ArchiveError& error, const texts::StatusTexts& t);

}  // namespace qor::archive

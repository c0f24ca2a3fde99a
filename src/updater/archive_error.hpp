#pragma once

#include <string>

namespace qor::updater {

// An archive that could not be unpacked: a name the launcher refuses, a stop
// request, or the text of the file system or the archive reader.
struct ArchiveError {
    enum class Kind { EmptyPath, IllegalPath, Stopped, Other };
    Kind kind = Kind::Other;
    std::string text;  // the refused name, or the reader's or file system's text
    bool operator==(const ArchiveError&) const = default;
};

}  // namespace qor::updater

#pragma once

#include <cstdio>
#include <string_view>

namespace qor::cli {

// Writes one line and flushes it. Lines may carry text from the network
// (versions, notices, server messages, error texts): control characters are
// written out ("\n", "\x1b"), never sent to the terminal.
void write_line(std::FILE* stream, std::string_view text);

// Writes one of the launcher's own texts as it is (its line breaks included).
void write_own_line(std::FILE* stream, std::string_view text);

}  // namespace qor::cli

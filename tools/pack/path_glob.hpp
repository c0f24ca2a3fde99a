#pragma once

#include <string>
#include <string_view>

namespace qor::pack {

// Whether `path` (relative, "/"-separated) matches `pattern`: "*" is any run
// of characters within one name, "?" one character within a name, "**" any
// run across folders, and "**/" also no folder at all ("**/*.dll" matches
// "a.dll" and "x/y/a.dll"). Everything else matches itself, letter case
// included.
bool glob_matches(std::string_view pattern, std::string_view path);

// A pattern as typed, in the form glob_matches expects: "\" as "/", without
// a leading "./".
std::string normalize_pattern(std::string_view pattern);

}  // namespace qor::pack

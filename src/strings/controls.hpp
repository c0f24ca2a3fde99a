#pragma once

// Control characters in UTF-8 text that came from outside (server replies,
// file names, addresses): the C0 controls and DEL, and the C1 controls
// U+0080..U+009F (C2 80..C2 9F), which some terminals obey as escapes.

#include <functional>
#include <string>
#include <string_view>

namespace qor::strings {

bool has_control(std::string_view text);

// `text` with each control character replaced by what `replacement` makes of
// its code point; every other byte, a malformed one included, is kept.
std::string replace_controls(std::string_view text, const std::function<std::string(char32_t)>& replacement);

}  // namespace qor::strings

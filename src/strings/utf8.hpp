#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::strings {

// Position of the first byte that breaks UTF-8 (overlong forms, surrogates
// and code points past U+10FFFF included), or nothing when `s` is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
inline bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

// The code points of `s`; malformed bytes are skipped.
std::vector<char32_t> code_points(std::string_view s);

// Trims Unicode white space (line breaks included) from both ends.
std::string_view trim_unicode_space(std::string_view s);

// Trims ASCII white space from both ends.
std::string_view trim_ascii(std::string_view s);

std::string to_lower_ascii(std::string_view s);

// Columns a terminal gives the character: 2 for East Asian wide and
// fullwidth ones (CJK ideographs and punctuation, kana, Hangul, fullwidth
// forms, most emoji), 0 for combining marks and zero-width characters, else 1.
int column_width(char32_t c);

// Display columns of `s`; a malformed byte counts one (shown as a
// replacement character).
std::size_t column_count(std::string_view s);

// The longest prefix of `s` that fits in `columns`, never cutting a
// character: a wide one that would straddle the edge is left out.
std::string_view prefix_within_columns(std::string_view s, std::size_t columns);

}  // namespace qor::strings

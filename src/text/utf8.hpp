#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::text {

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

}  // namespace qor::text

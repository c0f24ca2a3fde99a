#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::devserver {

// "%2e%2E" -> ".."; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace qor::devserver

#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::crypto {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: canonical padding, no white space or foreign characters.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding; "=" is rejected.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text);

}  // namespace qor::crypto

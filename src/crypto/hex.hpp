#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::crypto {

// Lower-case hexadecimal text of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes upper- or lower-case hexadecimal; errors name the first problem
// ("Odd number of digits", "Invalid character 'g' at position 5").
std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text);

bool is_hex_digit(char c);

// `byte_count` bytes from the system's random source, as lower-case hex.
std::string random_hex(std::size_t byte_count);

}  // namespace qor::crypto

/*
 * Converts bytes to lower-case hex and decodes hex in either case. It also makes random hex
 * strings from the platform's random source.
 */
#include "crypto/hex.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace qor::crypto {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_hex_digit(char c) { return digit_value(c) >= 0; }

std::string random_hex(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count);
    platform::secure_random(bytes);
    // The result is 2 * byte_count characters long.
    return to_hex(bytes);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High nibble first, so 0xa5 becomes "a5".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text) {
    // Every character is checked before the length, so "abg" reports 'g' at position 2 rather than
    // an odd digit count.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (digit_value(text[i]) < 0) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // Bytes of 0x80 and above are shown as an escape such as \xe9, not as a raw byte.
            const std::string shown = c < 0x80 ? std::string(1, text[i]) : fmt::format("\\x{:02x}", c);
            return std::unexpected(fmt::format("Invalid character '{}' at position {}", shown, i));
        }
    }
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
    }
    return out;
}

}  // namespace qor::crypto

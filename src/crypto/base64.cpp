/*
 * Encodes bytes as base64 and decodes them back, for the padded standard alphabet and the unpadded
 * URL-safe one. Both public pairs call one encoder and one strict decoder; the only difference is
 * the Alphabet they pass. The decoder checks every symbol and all padding before producing any
 * byte, and it refuses text whose unused last bits are not zero.
 */
#include "crypto/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace qor::crypto {
namespace {

struct Alphabet {
    std::string_view symbols;
    bool padded;
};

constexpr Alphabet kStandard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Alphabet kUrlSafe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};

std::string encode(std::span<const std::uint8_t> bytes, const Alphabet& a) {
    std::string out;
    // Each group of up to 3 bytes gives 4 symbols. The unpadded alphabet writes fewer, so this is
    // an upper bound.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(a.symbols[v >> shift & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(a.symbols[v >> 18 & 63]);
        out.push_back(a.symbols[v >> 12 & 63]);
        if (rest == 2) out.push_back(a.symbols[v >> 6 & 63]);
        // Example: the single byte 0xff gives v = 0xff0000 and symbol indexes 63 and 48, so "/w=="
        // here and "_w" in the URL-safe form.
        if (a.padded) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, const Alphabet& a) {
    std::array<int, 256> value{};
    value.fill(-1);
    // Characters outside the alphabet, '=' among them, keep the value -1.
    for (std::size_t i = 0; i < a.symbols.size(); ++i) value[static_cast<unsigned char>(a.symbols[i])] = static_cast<int>(i);

    std::size_t data_len = text.size();
    if (a.padded) {
        if (text.size() % 4 != 0) {
            // Report the first foreign symbol before the length, as that is the likelier cause.
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != '=' && value[static_cast<unsigned char>(text[i])] < 0) {
                    return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(text[i])), i));
                }
            }
            return std::unexpected(std::string("Invalid input length."));
        }
        while (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len < 2) --data_len;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Positions from data_len on are the stripped padding and must be '='. Every earlier
        // position must hold an alphabet symbol, so an '=' in the middle, as in "AA=A", is refused
        // at its offset.
        const bool padding_position = i >= data_len;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (padding_position ? c != '=' : value[c] < 0) {
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), i));
        }
    }
    // A lone trailing symbol carries only 6 bits, less than one byte, so such lengths are refused.
    if (data_len % 4 == 1) return std::unexpected(std::string("Invalid input length."));

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        // Older bits fall off the top of the 32-bit acc. Only the low bits+6 bits are ever read
        // from it.
        acc = acc << 6 | static_cast<std::uint32_t>(value[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits & 0xff));
        }
    }
    // Canonical form: the bits left over after the last byte must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // Example: "/w" gives 12 bits, which is one byte 0xff plus four spare zero bits. "/x"
        // leaves the spare bits 0001 and is refused.
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<int>(static_cast<unsigned char>(text[data_len - 1])), data_len - 1));
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard); }
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    return decode(text, kStandard);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe); }
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text) {
    return decode(text, kUrlSafe);
}

}  // namespace qor::crypto

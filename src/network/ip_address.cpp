/*
 * Checks whether text is exactly an IPv4 or IPv6 address literal, with nothing around it. Both
 * checks walk the string once by index and reject at the first character out of place; the IPv6
 * check hands a final piece that contains a dot to the IPv4 check.
 */
#include "network/ip_address.hpp"

#include <cstddef>

#include "crypto/hex.hpp"

namespace qor::network {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_ipv4_literal(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t start = i;
        int value = 0;
        while (i < text.size() && is_digit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - '0');
        const std::size_t len = i - start;
        // Rejects an empty part, a part above 255, and a leading zero such as "01", while a single
        // "0" passes.
        if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

bool is_ipv6_literal(std::string_view text) {
    if (text.empty()) return false;
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        compressed = true;
        i = 2;
        if (i == text.size()) return true;
    } else if (text[0] == ':') {
        return false;
    }
    while (i < text.size()) {
        // A trailing dotted IPv4 part counts as two groups.
        const std::size_t next_colon = text.find(':', i);
        const std::string_view piece = text.substr(i, next_colon == std::string_view::npos ? text.npos : next_colon - i);
        if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            if (!is_ipv4_literal(piece)) return false;
            groups += 2;
            i = text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return false;
        for (char c : piece) {
            if (!crypto::is_hex_digit(c)) return false;
        }
        ++groups;
        i += piece.size();
        if (i == text.size()) break;
        // at a colon
        if (i + 1 < text.size() && text[i + 1] == ':') {
            if (compressed) return false;
            compressed = true;
            i += 2;
            if (i == text.size()) break;
        } else {
            ++i;
            if (i == text.size()) return false;  // trailing single colon
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

}  // namespace qor::network

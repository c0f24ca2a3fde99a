/*
 * Validates and orders version texts with ASCII-only character tests that do not depend on the
 * locale. is_valid_version limits length and characters. compare_versions walks both texts
 * together, comparing runs of digits by value and any other character by byte.
 */
#include "documents/version_text.hpp"

#include <algorithm>
#include <cctype>

namespace qor::documents {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_valid_version(std::string_view version) {
    // "1.0-rc+2" passes; ".1", "" and any text over 64 bytes fail.
    if (version.empty() || version.size() > 64 || !is_alnum(version.front())) return false;
    return std::ranges::all_of(version, [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_' || c == '+'; });
}

int compare_versions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    // Each pass consumes either a whole digit run from both texts or one character from each.
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
            while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
            // Compare as numbers without overflow: drop leading zeros, then
            // the longer run is larger, else compare digit by digit.
            std::string_view x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            // Runs of equal length compare correctly as text, so "1.01" and "1.1" compare equal.
            if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            i = i_end;
            j = j_end;
        } else {
            // A digit facing a non-digit falls here as well; "1a" against "1.", for example,
            // compares 'a' with '.' by byte value.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // When one text is a prefix of the other, the longer is larger: "1.0" comes before "1.0.1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace qor::documents

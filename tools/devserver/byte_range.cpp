/*
 * Turns an optional Range header and a file size into one of three answers: serve the whole file,
 * serve one inclusive byte range, or report the range unsatisfiable. resolve_range trims the
 * header, matches the unit without regard to case, splits at the dash and parses each side with
 * number. Anything it cannot read falls back to the whole file.
 */
#include "byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace qor::devserver {
namespace {

// Accepts only a non-empty run of decimal digits that fills the whole text; a sign, trailing text
// or a value beyond uint64_t gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size) {
    if (!header) return WholeFile{};
    std::string_view value = trim(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (value.size() < kUnit.size() ||
        !std::ranges::equal(value.substr(0, kUnit.size()), kUnit,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
        return WholeFile{};
    }
    value = trim(value.substr(kUnit.size()));
    if (value.find(',') != std::string_view::npos) return WholeFile{};
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return WholeFile{};
    const std::string_view first_text = trim(value.substr(0, dash));
    const std::string_view last_text = trim(value.substr(dash + 1));

    // Suffix form: size 1000 with "bytes=-300" gives 700-999, and "bytes=-5000" is clamped to
    // 0-999.
    if (first_text.empty()) {  // the last N bytes
        const auto suffix = number(last_text);
        if (!suffix) return WholeFile{};
        if (*suffix == 0 || size == 0) return UnsatisfiableRange{};
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    const auto first = number(first_text);
    if (!first) return WholeFile{};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto asked = number(last_text);
        if (!asked || *asked < *first) return WholeFile{};
        // An end past the file is clamped: size 1000 with "bytes=500-2000" gives 500-999.
        last = std::min(last, *asked);
    }
    if (*first >= size) return UnsatisfiableRange{};
    return ByteRange{*first, last};
}

}  // namespace qor::devserver

#include "archive/archive_path.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "strings/utf8.hpp"

namespace qor::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Windows opens these as devices whatever the folder or extension: "nul.txt"
// and "COM1.tar.gz" are the null device and a serial port.
bool is_device_name(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string lower = strings::to_lower_ascii(base);
    static constexpr std::array<std::string_view, 4> kFixed = {"con", "prn", "aux", "nul"};
    if (std::ranges::find(kFixed, lower) != kFixed.end()) return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

bool has_unstorable_character(std::string_view part) {
    return std::ranges::any_of(part, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
    });
}

}  // namespace

std::expected<std::filesystem::path, ArchiveError> safe_archive_path(std::string_view name) {
    const auto illegal = [&] { return std::unexpected(ArchiveError{ArchiveError::Kind::IllegalPath, std::string(name)}); };
    // A leading separator is a root ("/x") or the start of a UNC prefix ("\\server\x").
    if (!name.empty() && is_separator(name.front())) return illegal();

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::find_if(name.begin() + start, name.end(), is_separator) - name.begin();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // ":" covers drive prefixes ("C:", "C:x") and alternate data streams.
        if (part == ".." || has_unstorable_character(part) || is_device_name(part) || part.back() == '.' ||
            part.back() == ' ') {
            return illegal();
        }
        parts.push_back(part);
    }
    if (parts.empty()) return std::unexpected(ArchiveError{ArchiveError::Kind::EmptyPath, {}});

    std::filesystem::path result;
    for (const auto part : parts) result /= std::u8string_view(reinterpret_cast<const char8_t*>(part.data()), part.size());
    return result;
}

}  // namespace qor::archive

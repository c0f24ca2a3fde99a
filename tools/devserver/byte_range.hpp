#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace qor::devserver {

// Bytes `first` to `last` of a file, both included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};
struct WholeFile {
    bool operator==(const WholeFile&) const = default;
};
struct UnsatisfiableRange {
    bool operator==(const UnsatisfiableRange&) const = default;
};
using RangeAnswer = std::variant<WholeFile, ByteRange, UnsatisfiableRange>;

// What a Range header asks of a file of `size` bytes. One range of
// "bytes=N-", "bytes=N-M" or "bytes=-N" is served; a header that is
// malformed, names another unit or several ranges is ignored (the whole
// file), as HTTP allows; a range starting at or after the end cannot be met.
RangeAnswer resolve_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace qor::devserver

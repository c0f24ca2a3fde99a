#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "app/image/rgba_image.hpp"

namespace qor::image {

enum class IconError {
    Unparsable,   // the directory itself is malformed
    NoEntries,    // a well-formed directory listing nothing
    Undecodable,  // the chosen entry's image data is unusable
};

// The fixed start-up message for each failure.
std::string_view icon_error_text(IconError error);

// One row of the icon directory as written in the file; sizes stored as 0
// there mean 256 and are given here as 256.
struct IconEntry {
    int width = 0;
    int height = 0;
    int color_count = 0;
    int bit_count = 0;
    std::uint32_t data_size = 0;
    std::uint32_t data_offset = 0;
};

// Reads the header and directory rows. An empty list is a valid result; it
// only checks that the directory fits the file, not the image data.
std::expected<std::vector<IconEntry>, IconError> read_icon_directory(std::span<const std::uint8_t> ico);

// The entry to show: the widest of those at least 32 pixels wide, the later
// one on a tie; the first entry when none is that wide. `entries` must not
// be empty.
std::size_t choose_icon_entry(const std::vector<IconEntry>& entries);

// Decodes one entry's image: PNG data, or a DIB with 32-bit BGRA, 24-bit or
// 8/4/1-bit palettised pixels and the 1-bit transparency mask.
std::expected<RgbaImage, IconError> decode_icon_entry(std::span<const std::uint8_t> ico, const IconEntry& entry);

// Directory, selection and decoding in one step.
std::expected<RgbaImage, IconError> decode_icon(std::span<const std::uint8_t> ico);

}  // namespace qor::image

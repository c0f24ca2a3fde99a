/*
 * Reads Windows icon files held in memory and turns one of their images into an RgbaImage.
 * decode_icon runs read_icon_directory, then choose_icon_entry, then decode_icon_entry.
 * decode_icon_entry hands PNG-signed data to decode_picture and everything else to decode_dib,
 * which unpacks an uncompressed bitmap and its 1-bit mask. Every multi-byte field is read
 * little-endian through u16, u32 and i32, and each failure comes back as an IconError rather than
 * a partial image.
 */
#include "app/image/ico.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/image/picture.hpp"

namespace qor::image {
namespace {

// The file header holds three 16-bit fields, read at offsets 0, 2 and 4: reserved (must be 0),
// type (must be 1) and the entry count.
constexpr std::size_t kHeaderSize = 6;
// Each directory row is 16 bytes: width, height and colour count in its first three bytes, then
// the bit count at 6, the data size at 8 and the data offset at 12.
constexpr std::size_t kDirEntrySize = 16;
// The smallest DIB header accepted, since fields up to offset 36 are read from it. A larger
// header_size only moves the palette further in.
constexpr std::size_t kDibHeaderSize = 40;
// Far above any real icon; keeps the size arithmetic below small.
constexpr int kMaxSide = 4096;

// Little-endian, with b[at] as the low byte. The caller must already have checked that at + 1 is
// in range.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Reads the same four bytes as signed, because the sign of the DIB height tells the row order.
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

bool is_png(std::span<const std::uint8_t> data) {
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return data.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

// Rows are padded to a multiple of 4 bytes. Width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
// bytes, and width 32 at 1 bit gives 4 bytes.
std::size_t row_stride(int width, int bits_per_pixel) {
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits_per_pixel) + 31) / 32) * 4;
}

// Index of bit/nibble/byte-packed pixel `x` in a palettised row.
unsigned packed_index(const std::uint8_t* row, int x, int bits) {
    // Pixels are packed from the most significant bit. At 4 bits, x = 2 is bit 8, so byte 1
    // shifted by 8 - 4 - 0 = 4 (its high nibble), and x = 3 is byte 1 shifted by 0 (its low
    // nibble). The callers pass 1, 4 or 8, so a pixel never spans two bytes.
    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
    const unsigned byte = row[bit / 8];
    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    return (byte >> shift) & ((1u << bits) - 1);
}

// The bitmap is laid out as header, then palette (4 bytes per colour, only at 8 bits or fewer),
// then colour rows, then 1-bit mask rows. Each part is checked to lie inside `dib` before any
// pixel is read.
std::expected<RgbaImage, IconError> decode_dib(std::span<const std::uint8_t> dib) {
    const auto fail = std::unexpected(IconError::Undecodable);
    if (dib.size() < kDibHeaderSize) return fail;
    const std::uint32_t header_size = u32(dib, 0);
    const std::int32_t width = i32(dib, 4);
    const std::int32_t stored_height = i32(dib, 8);
    const int bits = u16(dib, 14);
    const std::uint32_t compression = u32(dib, 16);
    const std::uint32_t colors_used = u32(dib, 32);
    // header_size must cover the fields read above and fit inside the data, because the palette
    // starts right after it.
    if (header_size < kDibHeaderSize || header_size > dib.size()) return fail;
    if (compression != 0) return fail;  // only uncompressed BI_RGB appears in icons
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fail;
    // The stored height covers the colour rows and the mask rows together.
    const int height = (stored_height == INT32_MIN ? 0 : std::abs(stored_height)) / 2;
    // A positive height means the bottom row is stored first; a negative one means rows run top
    // down.
    const bool bottom_up = stored_height > 0;
    // Capping both sides at 4096 keeps every offset computed below far from size_t limits, so
    // those sums cannot wrap.
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return fail;

    std::size_t palette_size = 0;
    if (bits <= 8) {
        // colors_used of 0 means the full palette for the depth, for example 256 at 8 bits. A
        // count above 1 << bits is rejected.
        const std::size_t max_colors = std::size_t{1} << bits;
        palette_size = colors_used == 0 ? max_colors : colors_used;
        if (palette_size > max_colors) return fail;
    }
    const std::size_t palette_at = header_size;
    const std::size_t color_at = palette_at + palette_size * 4;
    const std::size_t color_stride = row_stride(width, bits);
    const std::size_t mask_at = color_at + color_stride * static_cast<std::size_t>(height);
    const std::size_t mask_stride = row_stride(width, 1);
    const std::size_t end = mask_at + mask_stride * static_cast<std::size_t>(height);
    // The colour rows must fit completely; only the mask may be cut off.
    if (mask_at > dib.size()) return fail;
    // Only 32-bit images may leave out the mask: their alpha carries transparency.
    const bool has_mask = end <= dib.size();
    if (!has_mask && bits != 32) return fail;

    // Output rows always run top to bottom, and stored_row maps each output row y to its row in
    // the data.
    RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    bool any_alpha = false;
    for (int y = 0; y < height; ++y) {
        const std::size_t stored_row = static_cast<std::size_t>(bottom_up ? height - 1 - y : y);
        const std::uint8_t* src = dib.data() + color_at + stored_row * color_stride;
        const std::uint8_t* mask = has_mask ? dib.data() + mask_at + stored_row * mask_stride : nullptr;
        std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, dst += 4) {
            std::uint8_t b = 0, g = 0, r = 0, a = 255;
            if (bits == 32) {
                b = src[x * 4], g = src[x * 4 + 1], r = src[x * 4 + 2], a = src[x * 4 + 3];
                // Records whether any alpha byte is non-zero. After the loop, this decides whether
                // the alpha channel or the mask holds transparency.
                any_alpha = any_alpha || a != 0;
            } else if (bits == 24) {
                b = src[x * 3], g = src[x * 3 + 1], r = src[x * 3 + 2];
            } else {
                const unsigned index = packed_index(src, x, bits);
                // A palette index at or past palette_size leaves the pixel black instead of
                // reading beyond the palette.
                if (index < palette_size) {
                    const std::uint8_t* entry = dib.data() + palette_at + index * 4;
                    b = entry[0], g = entry[1], r = entry[2];
                }
            }
            // A set mask bit makes the pixel transparent. 32-bit pixels keep their own alpha here;
            // if all of it is zero, the pass below replaces it.
            if (bits != 32 && mask != nullptr && packed_index(mask, x, 1) != 0) a = 0;
            dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
        }
    }

    // A 32-bit image whose alpha bytes are all zero predates alpha icons: its
    // transparency lives in the mask like the older formats.
    if (bits == 32 && !any_alpha) {
        for (int y = 0; y < height; ++y) {
            const std::size_t stored_row = static_cast<std::size_t>(bottom_up ? height - 1 - y : y);
            const std::uint8_t* mask = has_mask ? dib.data() + mask_at + stored_row * mask_stride : nullptr;
            for (int x = 0; x < width; ++x) {
                const bool transparent = mask != nullptr && packed_index(mask, x, 1) != 0;
                // Alpha becomes 0 where the mask bit is set and 255 elsewhere. Without a mask,
                // every pixel ends up opaque.
                image.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return image;
}

}  // namespace

// Maps each error to its message. The return after the switch covers values outside the
// enumerators.
std::string_view icon_error_text(IconError error) {
    switch (error) {
        case IconError::Unparsable: return "Failed to parse embedded QOR.ico";
        case IconError::NoEntries: return "QOR.ico contains no icon entries";
        case IconError::Undecodable: return "Failed to decode icon entry";
    }
    return "Failed to decode icon entry";
}

std::expected<std::vector<IconEntry>, IconError> read_icon_directory(std::span<const std::uint8_t> ico) {
    if (ico.size() < kHeaderSize) return std::unexpected(IconError::Unparsable);
    const std::uint16_t reserved = u16(ico, 0);
    const std::uint16_t type = u16(ico, 2);
    // count is at most 65535, so the size check below cannot overflow.
    const std::size_t count = u16(ico, 4);
    if (reserved != 0 || type != 1) return std::unexpected(IconError::Unparsable);
    // Only the directory has to fit the file here. An entry's offset and size are checked later,
    // and only for the entry that gets decoded.
    if (ico.size() < kHeaderSize + count * kDirEntrySize) return std::unexpected(IconError::Unparsable);

    std::vector<IconEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + i * kDirEntrySize;
        IconEntry entry;
        // A stored width or height byte of 0 stands for 256.
        entry.width = ico[at] == 0 ? 256 : ico[at];
        entry.height = ico[at + 1] == 0 ? 256 : ico[at + 1];
        entry.color_count = ico[at + 2];
        entry.bit_count = u16(ico, at + 6);
        entry.data_size = u32(ico, at + 8);
        entry.data_offset = u32(ico, at + 12);
        entries.push_back(entry);
    }
    return entries;
}

// The >= comparison lets a later entry win a tie. Widths 16, 48, 32, 48 give index 3; widths 16,
// 24 give index 0, because nothing reaches 32.
std::size_t choose_icon_entry(const std::vector<IconEntry>& entries) {
    std::size_t best = 0;
    bool found = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].width < 32) continue;
        if (!found || entries[i].width >= entries[best].width) best = i;
        found = true;
    }
    return best;
}

std::expected<RgbaImage, IconError> decode_icon_entry(std::span<const std::uint8_t> ico, const IconEntry& entry) {
    const std::size_t offset = entry.data_offset;
    const std::size_t size = entry.data_size;
    // size is compared with the room left after offset rather than with offset + size, so a huge
    // offset cannot wrap the sum. An empty entry is rejected.
    if (offset > ico.size() || size > ico.size() - offset || size == 0) return std::unexpected(IconError::Undecodable);
    const std::span<const std::uint8_t> data = ico.subspan(offset, size);
    // Entries that begin with the PNG signature go to the general picture decoder. Its error text
    // is dropped in favour of Undecodable.
    if (is_png(data)) {
        auto decoded = decode_picture(data);
        if (!decoded) return std::unexpected(IconError::Undecodable);
        return std::move(*decoded);
    }
    return decode_dib(data);
}

std::expected<RgbaImage, IconError> decode_icon(std::span<const std::uint8_t> ico) {
    auto entries = read_icon_directory(ico);
    if (!entries) return std::unexpected(entries.error());
    if (entries->empty()) return std::unexpected(IconError::NoEntries);
    // The directory is known to be non-empty here, which choose_icon_entry requires.
    return decode_icon_entry(ico, (*entries)[choose_icon_entry(*entries)]);
}

}  // namespace qor::image

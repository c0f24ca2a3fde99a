/*
 * Tests the icon, scaling and picture-decoding code against files built byte by byte here.
 * ico_file lays out a header, a directory and the entries' data, and dib builds one bitmap entry
 * from a palette, colour rows and mask rows. This lets each test aim one field at one rule: which
 * entry is chosen, which malformed file gives which IconError and message, and how each bit depth
 * maps to RGBA. The scaling and thumbnail tests check output sizes and where colours end up. The
 * picture tests decode the embedded poster, a PNG round trip and inputs that are not pictures.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/assets/embedded_assets.hpp"
#include "app/image/encode.hpp"
#include "app/image/ico.hpp"
#include "app/image/picture.hpp"
#include "app/image/scale.hpp"

using namespace qor::image;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Little-endian, low byte first, as the icon and bitmap headers store their fields.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so the four bytes run from least to most significant.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// One directory entry to write: its stored width byte, which ico_file also writes as the height,
// and the bytes of its image.
struct Entry {
    std::uint8_t width_byte;  // as stored: 0 means 256
    Bytes data;
};

// An icon file laid out as Windows writes it: header, directory, then data.
Bytes ico_file(const std::vector<Entry>& entries) {
    Bytes out;
    // Six-byte header: a reserved zero, type 1 for an icon, then the entry count; IconDecode sets
    // the type byte to 2 to make a cursor.
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(entries.size()));
    // Data starts after the header and one 16-byte directory entry each, so with two entries the
    // first image sits at 6 + 32 = 38.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        // Width, height, colour count and a reserved byte; the width byte is written as the height
        // too.
        out.insert(out.end(), {e.width_byte, e.width_byte, 0, 0});
        // One plane at 32 bits, then the data size and its offset; the offset then moves on by
        // that size for the next entry.
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

// A DIB icon image. `stored_rows` are given bottom row first, as the format
// stores them, without padding; each is padded to four bytes here. The mask
// rows (1 bit per pixel, set = transparent) likewise.
Bytes dib(int bits, int width, int height, const std::vector<std::array<std::uint8_t, 3>>& palette_rgb,
          const std::vector<Bytes>& stored_rows, const std::vector<Bytes>& mask_rows) {
    Bytes out;
    // A 40-byte header. The height is stored doubled because an icon bitmap holds its colour rows
    // and then its mask rows.
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height * 2));
    put16(out, 1);
    put16(out, static_cast<unsigned>(bits));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0), put32(out, 0);
    // The colour count tells the decoder how many palette entries follow; it is zero for the 24-
    // and 32-bit cases.
    put32(out, static_cast<std::uint32_t>(palette_rgb.size()));
    put32(out, 0);
    // Palette colours are written blue, green, red, then a zero byte.
    for (const auto& c : palette_rgb) out.insert(out.end(), {c[2], c[1], c[0], 0});
    const auto padded = [&](const Bytes& row) {
        out.insert(out.end(), row.begin(), row.end());
        // Pads to the next multiple of four: a 9-byte row (24-bit, width 3) gets 3 zero bytes, and
        // a 1-byte mask row gets 3.
        out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
    };
    for (const Bytes& row : stored_rows) padded(row);
    for (const Bytes& row : mask_rows) padded(row);
    return out;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
    // Pixels are four bytes each, row by row from the top, so (x, y) starts at (y × width + x) ×
    // 4.
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

RgbaImage solid(int w, int h, std::array<std::uint8_t, 4> rgba) {
    RgbaImage img{w, h, {}};
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
    return img;
}

}  // namespace

// Each case lists stored width bytes and the index the chooser must return. A 0 stands for 256, so
// it wins wherever it is listed.
TEST(IconSelection, PicksWidestFromThirtyTwoUpLaterOnTiesElseFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> width_bytes;
        std::size_t chosen;
    } cases[] = {
        {"16/32/48/256 gives 256", {16, 32, 48, 0}, 3},
        {"256 listed first still wins", {0, 16, 32, 48}, 0},
        {"only 16", {16}, 0},
        {"two 48s give the later", {16, 48, 32, 48}, 3},
        {"two 256s give the later", {0, 48, 0}, 2},
        {"nothing from 32 up gives the first", {16, 24}, 0},
        {"24 before 32", {24, 32}, 1},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        // The 8 zero bytes only give each entry a size; only the directory is read here, not the
        // images.
        for (std::uint8_t w : c.width_bytes) entries.push_back({w, Bytes(8, 0)});
        const Bytes file = ico_file(entries);
        const auto dir = read_icon_directory(file);
        ASSERT_TRUE(dir.has_value()) << c.name;
        ASSERT_EQ(dir->size(), c.width_bytes.size()) << c.name;
        EXPECT_EQ(choose_icon_entry(*dir), c.chosen) << c.name;
    }
}

TEST(IconSelection, WidthByteZeroMeans256) {
    // Width byte 0 reads back as 256 for both width and height, because ico_file writes the height
    // byte the same.
    const auto dir = read_icon_directory(ico_file({{0, Bytes(8, 0)}, {48, Bytes(8, 0)}}));
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ((*dir)[0].width, 256);
    EXPECT_EQ((*dir)[0].height, 256);
    EXPECT_EQ((*dir)[1].width, 48);
    EXPECT_EQ((*dir)[1].data_size, 8u);
}

TEST(IconDecode, FailuresCarryTheirStartupMessages) {
    // One 32-pixel entry of 40 zero bytes. Its directory is sound, but the data is neither a PNG
    // nor a bitmap; each case below breaks one part of it.
    const Bytes one_entry = ico_file({{32, Bytes(40, 0)}});
    Bytes directory_cut_short = one_entry;
    // Keeps only 10 of the 16 directory bytes.
    directory_cut_short.resize(6 + 10);
    Bytes cursor = one_entry;
    // Byte 2 is the low byte of the type field; 2 marks a cursor.
    cursor[2] = 2;
    Bytes points_past_end = ico_file({{32, {}}});
    // Byte 6 + 8 is the low byte of the entry's size and 6 + 12 the low byte of its offset. With
    // no data, the file ends at 6 + 16 = 22 bytes.
    points_past_end[6 + 8] = 40;                                 // size 40 ...
    points_past_end[6 + 12] = static_cast<std::uint8_t>(200);  // ... at offset 200 in a 22-byte file
    Bytes size_runs_past_end = one_entry;
    // Setting the second size byte adds 256 to the 40 stored.
    size_runs_past_end[6 + 9] = 1;  // 296 bytes claimed, 40 present

    struct Case {
        const char* name;
        Bytes file;
        IconError error;
        const char* text;
    } cases[] = {
        {"empty file", {}, IconError::Unparsable, "Failed to parse embedded QOR.ico"},
        {"header cut short", {0, 0, 1}, IconError::Unparsable, "Failed to parse embedded QOR.ico"},
        {"directory cut short", directory_cut_short, IconError::Unparsable, "Failed to parse embedded QOR.ico"},
        {"cursor, not icon", cursor, IconError::Unparsable, "Failed to parse embedded QOR.ico"},
        {"no entries", ico_file({}), IconError::NoEntries, "QOR.ico contains no icon entries"},
        {"entry past the end", points_past_end, IconError::Undecodable, "Failed to decode icon entry"},
        {"entry size past the end", size_runs_past_end, IconError::Undecodable, "Failed to decode icon entry"},
        {"neither PNG nor DIB", one_entry, IconError::Undecodable, "Failed to decode icon entry"},
    };
    for (const auto& c : cases) {
        // Each failure maps to one of three errors, and icon_error_text gives the startup message
        // for each.
        const auto result = decode_icon(c.file);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(icon_error_text(result.error()), c.text) << c.name;
    }
}

TEST(IconDecode, EmbeddedIconGivesOpaqueEmblemAt256) {
    const auto icon = decode_icon(qor::assets::embedded_icon());
    ASSERT_TRUE(icon.has_value()) << icon_error_text(icon.error());
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
    // The centre is opaque and the top-left corner fully transparent.
    EXPECT_EQ(pixel(*icon, 128, 128)[3], 255);
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0) << "the round emblem leaves the corners clear";
}

TEST(IconDecode, EveryEntryOfTheEmbeddedIconDecodesAtItsSize) {
    const auto ico = qor::assets::embedded_icon();
    const auto dir = read_icon_directory(ico);
    ASSERT_TRUE(dir.has_value());
    std::vector<int> widths;
    for (const IconEntry& entry : *dir) {
        widths.push_back(entry.width);
        const auto img = decode_icon_entry(ico, entry);
        ASSERT_TRUE(img.has_value()) << entry.width;
        EXPECT_EQ(img->width, entry.width);
        EXPECT_EQ(img->height, entry.height);
        EXPECT_EQ(pixel(*img, img->width / 2, img->height / 2)[3], 255) << entry.width;
        // The bottom-left pixel, so every size is checked for a clear corner.
        EXPECT_EQ(pixel(*img, 0, img->height - 1)[3], 0) << entry.width;
    }
    // The embedded icon lists exactly these four sizes, in this order.
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 256}));
}

TEST(IconDecode, BitmapEntriesGiveColoursRowOrderAndMaskTransparency) {
    using P = std::array<std::uint8_t, 4>;
    // Bitmap rows are stored blue, green, red (then alpha at 32 bits), so {0, 0, 255, 255} is
    // opaque red.
    constexpr P red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    const auto clear = [](P p) { return P{p[0], p[1], p[2], 0}; };
    const std::vector<std::array<std::uint8_t, 3>> rgbw{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

    // In the first 32-bit case the bottom row is stored first, so its red and half-transparent
    // green come out as the second row; the mask is ignored because the alpha bytes are set. With
    // every alpha byte zero, mask bit 0b0100'0000 clears the second pixel instead. The 4-bit row
    // 0x12, 0x30 reads high nibble first as indices 1, 2, 3: green, blue, white.
    struct Case {
        const char* name;
        Bytes dib;
        int width, height;
        std::vector<P> expected;  // top row first
    } cases[] = {
        {"32-bit keeps its own alpha, bottom row stored first",
         dib(32, 2, 2, {}, {{0, 0, 255, 255, 0, 255, 0, 128}, {255, 0, 0, 255, 255, 255, 255, 0}}, {{0}, {0}}),
         2, 2, {blue, {255, 255, 255, 0}, red, {0, 255, 0, 128}}},
        {"32-bit without alpha falls back to the mask",
         dib(32, 2, 1, {}, {{0, 0, 255, 0, 255, 0, 0, 0}}, {{0b0100'0000}}), 2, 1, {red, clear(blue)}},
        {"24-bit with padded rows",
         dib(24, 3, 2, {}, {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 255, 0, 255, 0}},
             {{0}, {0b0010'0000}}),
         3, 2, {white, red, clear(green), red, green, blue}},
        {"8-bit palette",
         dib(8, 3, 1, rgbw, {{3, 2, 1}}, {{0b1000'0000}}), 3, 1, {clear(white), blue, green}},
        {"4-bit palette, two pixels a byte",
         dib(4, 3, 1, rgbw, {{0x12, 0x30}}, {{0}}), 3, 1, {green, blue, white}},
        {"1-bit palette, high bit first",
         dib(1, 3, 2, {{0, 0, 0}, {255, 255, 255}}, {{0b0100'0000}, {0b1010'0000}}, {{0}, {0b0100'0000}}),
         3, 2, {white, clear({0, 0, 0, 255}), white, {0, 0, 0, 255}, white, {0, 0, 0, 255}}},
    };
    for (const auto& c : cases) {
        // The directory's width and height byte is c.width even for 2 × 1 or 3 × 2 cases, so the
        // asserted height must come from the bitmap header.
        const auto img = decode_icon(ico_file({{static_cast<std::uint8_t>(c.width), c.dib}}));
        ASSERT_TRUE(img.has_value()) << c.name;
        ASSERT_EQ(img->width, c.width) << c.name;
        ASSERT_EQ(img->height, c.height) << c.name;
        // Each pixel is compared in full, colour and alpha, against the top-down expected list.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(pixel(*img, x, y), c.expected[static_cast<std::size_t>(y * c.width + x)])
                    << c.name << " at " << x << "," << y;
    }
}

TEST(IconDecode, BitmapWithoutItsMaskIsUndecodableUnlessItHasAlpha) {
    // No mask rows are given, so the file ends after the colour rows.
    const Bytes paletted = dib(8, 2, 1, {{1, 2, 3}}, {{0, 0}}, {});
    EXPECT_FALSE(decode_icon(ico_file({{2, paletted}})).has_value());
    // Alpha 255 on the one pixel lets the bitmap decode without a mask. Stored blue, green, red,
    // the bytes 3, 2, 1 read back as 1, 2, 3.
    const Bytes with_alpha = dib(32, 1, 1, {}, {{3, 2, 1, 255}}, {});
    const auto img = decode_icon(ico_file({{1, with_alpha}}));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(pixel(*img, 0, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

TEST(ImageScale, FitsInsideTheBoxKeepingProportions) {
    struct Case {
        // The scale is the smaller of box width ÷ width and box height ÷ height. For 4000 × 1000
        // that is min(0.24, 0.54) = 0.24, giving 960 × 240. For 1920 × 1081 it is 540/1081 ≈
        // 0.4995, giving 959.1 columns, hence 959.
        int w, h, box_w, box_h, out_w, out_h;
    } cases[] = {
        {4000, 1000, 960, 540, 960, 240},
        {100, 50, 960, 540, 960, 480},  // small pictures are enlarged
        {1, 1, 960, 540, 540, 540},
        {1000, 4000, 960, 540, 135, 540},
        {960, 540, 960, 540, 960, 540},
        {3000, 1, 960, 540, 960, 1},  // never below one pixel
        {1920, 1081, 960, 540, 959, 540},
    };
    for (const auto& c : cases) {
        const RgbaImage out = scale_to_fit(solid(c.w, c.h, {10, 20, 30, 255}), c.box_w, c.box_h);
        EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 4);
    }
}

TEST(ImageScale, KeepsColoursAndWhereTheyAre) {
    // Left half red, right half blue, then shrunk and enlarged.
    RgbaImage img{40, 20, {}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::array<std::uint8_t, 4> p = x < 20 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                         : std::array<std::uint8_t, 4>{0, 0, 255, 255};
            img.pixels.insert(img.pixels.end(), p.begin(), p.end());
        }
    // The 40 × 20 picture shrinks to 10 × 5 or grows to 400 × 200; either way the far left stays
    // red and the far right blue.
    for (const auto& [box_w, box_h] : {std::pair{10, 10}, std::pair{400, 400}}) {
        const RgbaImage out = scale_to_fit(img, box_w, box_h);
        EXPECT_EQ(pixel(out, 0, out.height / 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << box_w;
        EXPECT_EQ(pixel(out, out.width - 1, out.height / 2), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << box_w;
    }
}

TEST(ImageThumbnail, AlwaysExactlyTheThumbnailSize) {
    // Extreme proportions, a 1 × 1 source, and a source already at the thumbnail size.
    const std::pair<int, int> sources[] = {{4000, 1000}, {1000, 4000}, {1, 1}, {58, 34}, {3, 1000}, {10000, 1}, {233, 137}};
    for (const auto& [w, h] : sources) {
        const RgbaImage thumb = make_thumbnail(solid(w, h, {200, 100, 50, 255}), 58, 34);
        EXPECT_EQ(thumb.width, 58) << w << "x" << h;
        EXPECT_EQ(thumb.height, 34) << w << "x" << h;
        ASSERT_EQ(thumb.pixels.size(), 58u * 34u * 4u);
        // The far corner holds the source colour, so the thumbnail is filled all the way out.
        EXPECT_EQ(pixel(thumb, 57, 33), (std::array<std::uint8_t, 4>{200, 100, 50, 255})) << w << "x" << h;
    }
}

TEST(ImageThumbnail, CutsOutTheCentre) {
    // Thirds of red, green and blue: covering 58 × 34 keeps only the green middle.
    RgbaImage img{300, 50, {}};
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 300; ++x) {
            const std::uint8_t r = x < 100 ? 255 : 0, g = x >= 100 && x < 200 ? 255 : 0, b = x >= 200 ? 255 : 0;
            img.pixels.insert(img.pixels.end(), {r, g, b, 255});
        }
    // Covering scales by the larger ratio, max(58/300, 34/50) = 0.68, to 204 × 34. The middle 58
    // columns then come from source columns about 107 to 193, all green.
    const RgbaImage thumb = make_thumbnail(img, 58, 34);
    for (const int x : {0, 29, 57}) {
        const auto p = pixel(thumb, x, 17);
        EXPECT_GT(p[1], 200) << x;
        EXPECT_LT(p[0], 40) << x;
        EXPECT_LT(p[2], 40) << x;
    }
}

TEST(PictureDecode, EmbeddedPosterScalesToTheCard) {
    const auto poster = decode_picture(qor::assets::embedded_poster());
    ASSERT_TRUE(poster.has_value()) << poster.error();
    EXPECT_EQ(poster->width, 1920);
    EXPECT_EQ(poster->height, 1080);

    // The 1920 × 1080 poster halves exactly into the 960 × 540 box, and the thumbnail comes out at
    // 58 × 34.
    const auto scaled = scale_picture(qor::assets::embedded_poster(), 960, 540, 58, 34);
    ASSERT_TRUE(scaled.has_value()) << scaled.error();
    EXPECT_EQ(scaled->full.width, 960);
    EXPECT_EQ(scaled->full.height, 540);
    EXPECT_EQ(scaled->thumbnail.width, 58);
    EXPECT_EQ(scaled->thumbnail.height, 34);
    // Every fourth byte from index 3 is alpha, and each must be 255.
    for (std::size_t i = 3; i < scaled->full.pixels.size(); i += 4) ASSERT_EQ(scaled->full.pixels[i], 255) << i;
}

TEST(PictureDecode, PngKeepsChannelsAndAlpha) {
    // The second pixel has alpha 0, yet its colour must still come back unchanged.
    const RgbaImage img{2, 1, {10, 20, 30, 255, 40, 50, 60, 0}};
    const auto decoded = decode_picture(encode_png(img));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 1);
    EXPECT_EQ(decoded->pixels, img.pixels);
}

TEST(PictureDecode, NonPicturesAreErrorsWithAReason) {
    const std::string text = "not a picture at all";
    // Three inputs: empty, plain text, and three bytes.
    const Bytes cases[] = {{}, Bytes(text.begin(), text.end()), {0xff, 0xd8, 0xff}};
    for (const Bytes& bytes : cases) {
        const auto decoded = decode_picture(bytes);
        ASSERT_FALSE(decoded.has_value()) << bytes.size();
        EXPECT_FALSE(decoded.error().empty());
        // scale_picture must fail on the same bytes as well.
        EXPECT_FALSE(scale_picture(bytes, 960, 540, 58, 34).has_value());
    }
}

/*
 * Encodes an RGBA image into PNG or JPEG bytes held in memory, using stb_image_write's callback
 * writers, which hand their output to append chunk by chunk. An empty result vector is how either
 * function reports that encoding failed.
 */
#include "app/image/encode.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace qor::image {
namespace {

void append(void* context, void* data, int size) {
    // stb may call this several times with successive chunks, and each chunk is appended in order.
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
    std::vector<std::uint8_t> out;
    // The row stride is width × 4 bytes with rows packed, so a 100-pixel-wide image gives a
    // 400-byte stride. A zero return from stb empties whatever was collected.
    if (stbi_write_png_to_func(append, &out, image.width, image.height, 4, image.pixels.data(), image.width * 4) == 0)
        out.clear();
    return out;
}

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
    std::vector<std::uint8_t> out;
    // JPEG has no alpha; the encoder drops the fourth channel.
    if (stbi_write_jpg_to_func(append, &out, image.width, image.height, 4, image.pixels.data(), quality) == 0)
        out.clear();
    return out;
}

}  // namespace qor::image

/*
 * Decodes a JPEG or PNG file held in memory to 4-channel RGBA with stb_image. The picture's
 * dimensions are read from its header first, so oversized images are refused before their pixels
 * are decoded.
 */
#include "app/image/picture.hpp"

#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace qor::image {
namespace {

// A picture beyond this would cost gigabytes once decoded; nothing the card
// shows needs it.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;
constexpr int kMaxSide = 16384;

}  // namespace

std::expected<RgbaImage, std::string> decode_picture(std::span<const std::uint8_t> file_bytes) {
    if (file_bytes.empty()) return std::unexpected(std::string("empty image data"));
    // stb_image takes the length as an int, so larger inputs are refused before the cast below.
    if (file_bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("image data too large"));
    const auto* data = reinterpret_cast<const stbi_uc*>(file_bytes.data());
    const int length = static_cast<int>(file_bytes.size());

    int width = 0, height = 0, channels = 0;
    // Reads only the header, so an oversized picture is rejected without allocating its pixels.
    if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0)
        return std::unexpected(std::string(stbi_failure_reason()));
    if (width > kMaxSide || height > kMaxSide || static_cast<long long>(width) * height > kMaxPixels)
        return std::unexpected("image too large: " + std::to_string(width) + "x" + std::to_string(height));

    // Requesting 4 components makes stb_image convert grey, grey-alpha and RGB data to RGBA.
    // channels still reports the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr) return std::unexpected(std::string(stbi_failure_reason()));
    RgbaImage image{width, height, {}};
    // Copies the pixels into the vector the RgbaImage owns, then frees the stb buffer.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace qor::image

/*
 * Resizes RGBA images with stb_image_resize. scale_to_fit keeps proportions inside a box.
 * make_thumbnail fits the image into a box four times the thumbnail size, scales it to cover the
 * thumbnail and crops the centre. scale_picture decodes a file once and produces both sizes from
 * it.
 */
#include "app/image/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/image/picture.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace qor::image {
namespace {

int scaled_side(int side, double factor) { return std::max(1, static_cast<int>(std::lround(side * factor))); }

RgbaImage resize(const RgbaImage& image, int width, int height) {
    // Matching sizes return a copy without resampling.
    if (image.width == width && image.height == height) return image;
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // Alpha-weighted so transparent pixels do not bleed their colour into edges.
    stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4, out.pixels.data(),
                               width, height, width * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                               STBIR_COLORSPACE_SRGB, nullptr);
    return out;
}

}  // namespace

RgbaImage scale_to_fit(const RgbaImage& image, int box_w, int box_h) {
    if (image.width <= 0 || image.height <= 0 || box_w <= 0 || box_h <= 0) return {};
    // The smaller ratio keeps both sides inside the box. 1000×500 into 400×320 gives min(0.4,
    // 0.64) = 0.4, so 400×200.
    const double factor = std::min(static_cast<double>(box_w) / image.width, static_cast<double>(box_h) / image.height);
    return resize(image, scaled_side(image.width, factor), scaled_side(image.height, factor));
}

RgbaImage make_thumbnail(const RgbaImage& image, int thumb_w, int thumb_h) {
    const RgbaImage fitted = scale_to_fit(image, thumb_w * 4, thumb_h * 4);
    // fitted.width is 0 when the image is empty or the box is not positive.
    if (fitted.width == 0 || thumb_w <= 0 || thumb_h <= 0) return {};
    // The larger ratio makes both sides reach the thumbnail. Continuing the 400×200 example with a
    // 100×80 thumbnail, max(0.25, 0.4) = 0.4 gives 160×80.
    const double factor =
        std::max(static_cast<double>(thumb_w) / fitted.width, static_cast<double>(thumb_h) / fitted.height);
    // Rounding may land one pixel short of the cover size; never crop past the edge.
    const RgbaImage cover = resize(fitted, std::max(thumb_w, scaled_side(fitted.width, factor)),
                                   std::max(thumb_h, scaled_side(fitted.height, factor)));

    RgbaImage thumb{thumb_w, thumb_h, std::vector<std::uint8_t>(static_cast<std::size_t>(thumb_w) * thumb_h * 4)};
    // Centres the crop: cutting 100×80 out of 160×80 starts at left (160 - 100) / 2 = 30, top 0.
    const int left = (cover.width - thumb_w) / 2;
    const int top = (cover.height - thumb_h) / 2;
    for (int y = 0; y < thumb_h; ++y) {
        const std::uint8_t* src = cover.pixels.data() + (static_cast<std::size_t>(top + y) * cover.width + left) * 4;
        std::memcpy(thumb.pixels.data() + static_cast<std::size_t>(y) * thumb_w * 4, src,
                    static_cast<std::size_t>(thumb_w) * 4);
    }
    return thumb;
}

std::expected<ScaledPicture, std::string> scale_picture(std::span<const std::uint8_t> file_bytes, int full_w,
                                                        int full_h, int thumb_w, int thumb_h) {
    auto decoded = decode_picture(file_bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Both sizes are made from the same decoded image, not one from the other.
    return ScaledPicture{scale_to_fit(*decoded, full_w, full_h), make_thumbnail(*decoded, thumb_w, thumb_h)};
}

}  // namespace qor::image

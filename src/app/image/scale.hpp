#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "app/image/rgba_image.hpp"

namespace qor::image {

// Scales keeping proportions so the image fits inside box_w × box_h:
// factor min(box_w / w, box_h / h), each side rounded and at least 1. Small
// images are enlarged.
RgbaImage scale_to_fit(const RgbaImage& image, int box_w, int box_h);

// Always exactly thumb_w × thumb_h: fitted into a box four times that size
// first, then scaled to cover the thumbnail and cut out around the centre.
RgbaImage make_thumbnail(const RgbaImage& image, int thumb_w, int thumb_h);

struct ScaledPicture {
    RgbaImage full;
    RgbaImage thumbnail;
};

// Decodes a picture file and makes both sizes the picture card needs.
std::expected<ScaledPicture, std::string> scale_picture(std::span<const std::uint8_t> file_bytes, int full_w,
                                                        int full_h, int thumb_w, int thumb_h);

}  // namespace qor::image

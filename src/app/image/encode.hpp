#pragma once

#include <cstdint>
#include <vector>

#include "app/image/rgba_image.hpp"

namespace qor::image {

// Encodes for files the launcher ships with (the artwork generator) and for
// test fixtures; empty on failure.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);
std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace qor::image

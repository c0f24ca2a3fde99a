#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "app/image/rgba_image.hpp"

namespace qor::image {

// Decodes a JPEG or PNG file held in memory to RGBA, whatever its channel
// count. The error is the decoder's reason.
std::expected<RgbaImage, std::string> decode_picture(std::span<const std::uint8_t> file_bytes);

}  // namespace qor::image

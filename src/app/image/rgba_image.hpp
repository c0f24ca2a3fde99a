#pragma once

#include <cstdint>
#include <vector>

namespace qor::image {

// Decoded pixels ready for a texture upload: 4 bytes (R, G, B, A) per pixel,
// rows top to bottom, no padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace qor::image

#pragma once

// Where the picture card puts its image, as plain rectangles and texture
// coordinates: computed without the toolkit so every fill mode can be checked
// without a GPU.

#include <vector>

#include "config/app_config.hpp"

namespace qor::app {

struct CardRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool operator==(const CardRect&) const = default;
};

// One textured rectangle: where it goes and which part of the texture it shows
// (u, v from 0 at the texture's top left to 1 at its bottom right).
struct ImagePiece {
    CardRect at;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// A texture a few pixels wide would need tens of thousands of tiles; past
// this many the rest of the card keeps its fill.
inline constexpr std::size_t kMaxTiles = 4096;

// The pieces that draw a `texture_w` × `texture_h` texture (one point per
// pixel) into `card` in `mode`; none for an empty texture or card.
std::vector<ImagePiece> fill_pieces(config::BgFillMode mode, CardRect card, float texture_w, float texture_h);

}  // namespace qor::app

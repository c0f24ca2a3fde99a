/*
 * Works out how a texture covers the picture card in each fill mode, as rectangles with texture
 * coordinates. Cropping is done through u and v, and scaling through the rectangle's size. Tile
 * mode gives many pieces and the other modes give one.
 */
#include "app/render/card_geometry.hpp"

#include <algorithm>

namespace qor::app {
namespace {

using config::BgFillMode;

// A rectangle of `w` × `h` centred on the card's centre.
CardRect centred(CardRect card, float w, float h) {
    const float cx = (card.x0 + card.x1) * 0.5f, cy = (card.y0 + card.y1) * 0.5f;
    return {cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f};
}

// Tiles run from the top left. For a card 100 wide and tiles 30 wide, the columns start at 0, 30,
// 60 and 90, and the last one is 10 wide with u1 = 10 / 30. Output stops at kMaxTiles.
std::vector<ImagePiece> tiles(CardRect card, float tw, float th) {
    std::vector<ImagePiece> out;
    for (float y = card.y0; y < card.y1; y += th) {
        for (float x = card.x0; x < card.x1; x += tw) {
            if (out.size() == kMaxTiles) return out;
            // The last column and row are cut, not squeezed.
            const float cw = std::min(tw, card.x1 - x), ch = std::min(th, card.y1 - y);
            out.push_back({{x, y, x + cw, y + ch}, 0, 0, cw / tw, ch / th});
        }
    }
    return out;
}

ImagePiece fill(CardRect card, float tw, float th) {
    const float a = tw / th, r = card.width() / card.height();
    if (a > r) {
        // The texture is relatively wider than the card, so its sides are cropped evenly. A 200 ×
        // 100 texture on a square card shows v = 100 texels, with u from 0.25 to 0.75.
        const float v = r * th;
        return {card, (tw - v) / 2 / tw, 0, ((tw - v) / 2 + v) / tw, 1};
    }
    // Otherwise the top and bottom are cropped the same way, with v as the visible height in
    // texels.
    const float v = tw / r;
    return {card, 0, (th - v) / 2 / th, 1, ((th - v) / 2 + v) / th};
}

ImagePiece center(CardRect card, float tw, float th) {
    const float w = std::min(tw, card.width()), h = std::min(th, card.height());
    // Along an axis where the texture is larger than the card, an even cut.
    const auto cut = [](float t, float s) { return t > s ? (t - s) / 2 / t : 0.0f; };
    // Example: a 200 × 50 texture on a 100 × 100 card gives a centred 100 × 50 rectangle, with u
    // from 0.25 to 0.75 and v from 0 to 1.
    const float cu = cut(tw, card.width()), cv = cut(th, card.height());
    return {centred(card, w, h), cu, cv, 1 - cu, 1 - cv};
}

ImagePiece fit(CardRect card, float tw, float th) {
    const float a = tw / th, r = card.width() / card.height();
    const float w = a > r ? card.width() : card.height() * a;
    const float h = a > r ? card.width() / a : card.height();
    // The whole texture is scaled to meet the card on one axis. A 200 × 100 texture on a square
    // card of 100 gets 100 × 50.
    return {centred(card, w, h)};
}

}  // namespace

std::vector<ImagePiece> fill_pieces(BgFillMode mode, CardRect card, float texture_w, float texture_h) {
    // Rejecting empty sizes here also keeps the helpers from dividing by zero.
    if (texture_w <= 0 || texture_h <= 0 || card.width() <= 0 || card.height() <= 0) return {};
    switch (mode) {
        case BgFillMode::Tile: return tiles(card, texture_w, texture_h);
        case BgFillMode::Stretch: return {ImagePiece{card}};
        case BgFillMode::Fill: return {fill(card, texture_w, texture_h)};
        case BgFillMode::Center: return {center(card, texture_w, texture_h)};
        case BgFillMode::Fit: return {fit(card, texture_w, texture_h)};
    }
    // Reached only for a mode value outside the listed ones.
    return {};
}

}  // namespace qor::app

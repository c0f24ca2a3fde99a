/*
 * Checks fill_pieces, which turns a background mode, a card rectangle and a texture size into
 * image pieces: each piece is a rectangle on the card plus the texture coordinates drawn into it.
 * The one-piece modes go through a table of cases. Tiling is checked by where each tile lands and
 * how much of it is kept. Degenerate sizes are checked to give no pieces, and tiny tiles to stop
 * at the cap.
 */
#include <gtest/gtest.h>

#include "app/render/card_geometry.hpp"

using namespace qor::app;
using qor::config::BgFillMode;

namespace {

constexpr CardRect kCard{0, 0, 374, 346};  // the card of the standard window

// Rectangle corners are compared to a hundredth of a pixel and texture coordinates to a
// ten-thousandth, so table values rounded to five places still match.
void expect_piece(const ImagePiece& p, CardRect at, float u0, float v0, float u1, float v1) {
    EXPECT_NEAR(p.at.x0, at.x0, 0.01f);
    EXPECT_NEAR(p.at.y0, at.y0, 0.01f);
    EXPECT_NEAR(p.at.x1, at.x1, 0.01f);
    EXPECT_NEAR(p.at.y1, at.y1, 0.01f);
    EXPECT_NEAR(p.u0, u0, 0.0001f);
    EXPECT_NEAR(p.v0, v0, 0.0001f);
    EXPECT_NEAR(p.u1, u1, 0.0001f);
    EXPECT_NEAR(p.v1, v1, 0.0001f);
}

}  // namespace

// Worked numbers for the 374 × 346 card and a 960 × 540 texture: the card is narrower, so fill
// keeps 0.60804 of the width, starting at 0.19595. Center shows 374/960 = 0.38958 of it, starting
// at 0.30521. Fit scales by 0.38958 to 374 × 210.375, leaving (346 − 210.375)/2 = 67.8125 above
// and below.
TEST(FillModes, OnePieceModesTable) {
    struct Case {
        const char* name;
        BgFillMode mode;
        CardRect card;
        float tw, th;
        CardRect at;
        float u0, v0, u1, v1;
    } cases[] = {
        {"stretch", BgFillMode::Stretch, kCard, 960, 540, kCard, 0, 0, 1, 1},
        // Wider than the card: cut left and right.
        {"fill, wide", BgFillMode::Fill, kCard, 960, 540, kCard, 0.19595f, 0, 0.80405f, 1},
        {"fill, tall", BgFillMode::Fill, kCard, 300, 600, kCard, 0, 0.26872f, 1, 0.73128f},
        {"center, smaller", BgFillMode::Center, kCard, 100, 50, {137, 148, 237, 198}, 0, 0, 1, 1},
        {"center, larger", BgFillMode::Center, kCard, 960, 540, kCard, 0.30521f, 0.17963f, 0.69479f, 0.82037f},
        {"center, wider only", BgFillMode::Center, kCard, 960, 100, {0, 123, 374, 223}, 0.30521f, 0, 0.69479f, 1},
        {"fit, wide", BgFillMode::Fit, kCard, 960, 540, {0, 67.8125f, 374, 278.1875f}, 0, 0, 1, 1},
        {"fit, tall", BgFillMode::Fit, kCard, 100, 400, {143.75f, 0, 230.25f, 346}, 0, 0, 1, 1},
        {"fit, offset card", BgFillMode::Fit, {10, 20, 110, 70}, 200, 100, {10, 20, 110, 70}, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = fill_pieces(c.mode, c.card, c.tw, c.th);
        ASSERT_EQ(pieces.size(), 1u);
        expect_piece(pieces[0], c.at, c.u0, c.v0, c.u1, c.v1);
    }
}

TEST(FillModes, TilesCutTheLastColumnAndRowInsteadOfSqueezing) {
    // A picture as large as a full image covers the card with one cut tile.
    auto one = fill_pieces(BgFillMode::Tile, kCard, 960, 540);
    ASSERT_EQ(one.size(), 1u);
    expect_piece(one[0], kCard, 0, 0, 0.38958f, 0.64074f);

    // 100 × 80 on 250 × 150 at (10, 20): three columns by two rows.
    const auto tiles = fill_pieces(BgFillMode::Tile, {10, 20, 260, 170}, 100, 80);
    // 250/100 gives 2.5 columns, so three, the last 50 wide with u1 = 0.5; 150/80 gives rows of 80
    // and 70, the last with v1 = 70/80 = 0.875.
    ASSERT_EQ(tiles.size(), 6u);
    expect_piece(tiles[0], {10, 20, 110, 100}, 0, 0, 1, 1);
    expect_piece(tiles[2], {210, 20, 260, 100}, 0, 0, 0.5f, 1);
    expect_piece(tiles[3], {10, 100, 110, 170}, 0, 0, 1, 0.875f);
    expect_piece(tiles[5], {210, 100, 260, 170}, 0, 0, 0.5f, 0.875f);
}

TEST(FillModes, DegenerateInputsDrawNothingAndTinyTilesStopAtTheCap) {
    EXPECT_TRUE(fill_pieces(BgFillMode::Fill, kCard, 0, 540).empty());
    EXPECT_TRUE(fill_pieces(BgFillMode::Fit, {5, 5, 5, 50}, 960, 540).empty());
    // A 1 × 1 tile would need 374 × 346 pieces; the count stops at kMaxTiles instead.
    EXPECT_EQ(fill_pieces(BgFillMode::Tile, kCard, 1, 1).size(), kMaxTiles);
}

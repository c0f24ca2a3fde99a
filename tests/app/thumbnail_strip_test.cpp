/*
 * Tests the thumbnail strip's layout and its per-frame step. step_strip takes the previous
 * StripState, one frame's StripInput and a layout, and returns the next state, an optional clicked
 * item and an animating flag. The cases cover hit testing, wheel scrolling with clamping,
 * press–hold–release sequences that tell drags from clicks, and inertia that decays after a
 * release. Each test carries the returned state into the next call, the way the window does from
 * frame to frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/render/thumbnail_strip.hpp"

using namespace qor::app;

namespace {

// The standard card is 374 × 346; its strip is 250 wide, from (10, 302) to (260, 336).
StripLayout strip_of(std::size_t count) { return StripLayout::for_card({0, 0, 374, 346}, count); }

// Pointer on the strip's row, `x` along it.
StripInput at(float x) { return StripInput{x, 319}; }
// Takes the input by value, lets `change` edit the copy and returns it, so each case can build its
// frame inline.
StripInput with(StripInput in, auto change) {
    change(in);
    return in;
}

}  // namespace

TEST(ThumbnailStrip, LayoutAndMaximumOffset) {
    const StripLayout layout = strip_of(10);
    EXPECT_EQ(layout.area, (CardRect{10, 302, 260, 336}));
    // Items are 58 wide on a pitch of 64, so ten of them take 634 with no gap after the last.
    // Taking away the visible 250 leaves 384; three items take only 186, so their maximum clamps
    // to 0.
    EXPECT_FLOAT_EQ(layout.max_offset(), 64 * 10 - 6 - 250);
    EXPECT_FLOAT_EQ(strip_of(3).max_offset(), 0);
    EXPECT_FLOAT_EQ(StripLayout::for_card({0, 0, 100, 200}, 1).width(), 40);  // never narrower
    // At x = 168 the pointer is inside item 2 (138–196), and at x = 198 it is in the gap before
    // item 3 at 202. With offset 64, x = 30 is content position 84, which falls in item 1
    // (64–122).
    EXPECT_EQ(layout.item_at(10 + 64 * 2 + 30, 310, 0), 2u);
    EXPECT_EQ(layout.item_at(10 + 64 * 2 + 60, 310, 0), std::nullopt);  // the gap
    EXPECT_EQ(layout.item_at(10 + 20, 310, 64), 1u);                    // scrolled by one
    EXPECT_EQ(layout.item_at(100, 300, 0), std::nullopt);               // above the strip
}

TEST(ThumbnailStrip, WheelScrollsNearTheStripAndClamps) {
    struct Case {
        const char* name;
        float start, pointer_y, wheel, offset;
    } cases[] = {
        {"wheel down scrolls on", 100, 319, -64, 164},
        {"wheel up scrolls back", 100, 319, 64, 36},
        {"clamped at the end", 380, 319, -64, 384},
        {"clamped at the start", 10, 319, 64, 0},
        {"4 above the strip counts", 100, 298, -10, 110},
        {"8 below the strip counts", 100, 344, -10, 110},
        {"further away does not", 100, 345, -10, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StripInput in{100, c.pointer_y};
        in.wheel = c.wheel;
        // The offset moves by minus the wheel and is clamped to [0, 384]: 100 − (−64) = 164, and
        // 380 + 64 = 444 clamps to 384. The pointer counts from y = 298 to 344, which is 4 above
        // and 8 below the area's 302–336.
        EXPECT_FLOAT_EQ(step_strip({c.start}, in, strip_of(10)).state.offset, c.offset);
    }
}

TEST(ThumbnailStrip, DragMovesReleaseClicksOnlyBelowThreePoints) {
    const auto press = [](float x) { return with(at(x), [](StripInput& i) { i.pressed = i.held = true; }); };
    const auto hold = [](float x, float dx) {
        return with(at(x), [dx](StripInput& i) {
            i.held = true;
            i.move_x = dx;
        });
    };
    const auto release = [](float x) { return with(at(x), [](StripInput& i) { i.released = true; }); };
    struct Case {
        const char* name;
        float start_offset;
        std::vector<StripInput> frames;
        std::optional<std::size_t> clicked;
        float offset;
    } cases[] = {
        // Item 2 spans 138–196 on screen.
        {"a plain click selects", 0, {press(150), release(150)}, 2, 0},
        {"2 points of drag still click", 0, {press(150), hold(151, 1), hold(152, 1), release(152)}, 2, 0},
        {"5 points of drag do not", 0, {press(150), hold(153, 3), hold(155, 2), release(155)}, std::nullopt, 0},
        // 140 when released, and the release frame already coasts 12.8 on.
        {"dragging left scrolls on", 100, {press(150), hold(130, -20), hold(110, -20), release(110)}, std::nullopt, 152.8f},
        {"a click scrolls its item into view", 300, {press(255), release(255)}, 8, 320},
        {"a click on a gap selects nothing", 0, {press(70), release(70)}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StripState state{c.start_offset};
        std::optional<std::size_t> clicked;
        for (const StripInput& in : c.frames) {
            // Only the last non-empty click of a case is kept, since a click comes out on its
            // release frame.
            const StripStep step = step_strip(state, in, strip_of(10));
            state = step.state;
            if (step.clicked) clicked = step.clicked;
        }
        EXPECT_EQ(clicked, c.clicked);
        // Every sequence ends on a release, which must leave the strip out of drag mode.
        EXPECT_FALSE(state.dragging);
        EXPECT_FLOAT_EQ(state.offset, c.offset);
    }
}

TEST(ThumbnailStrip, InertiaDecaysAndStopsBelowHalfAPoint) {
    // A drag of 12 points a frame leaves the velocity 0.6 v − 0.4 d each frame.
    StripState s{200};
    s = step_strip(s, with(at(150), [](StripInput& i) { i.pressed = i.held = true; }), strip_of(10)).state;
    for (int i = 0; i < 3; ++i) {
        s = step_strip(s, with(at(150), [](StripInput& in) {
                in.held = true;
                in.move_x = 12;
            }), strip_of(10)).state;
    }
    // Each move of +12 scrolls the offset back by 12: 200 − 36 = 164. The velocity goes −4.8,
    // −7.68, −9.408, which is the series in v0.
    EXPECT_FLOAT_EQ(s.offset, 164);
    const float v0 = -0.4f * 12 * (1 + 0.6f + 0.36f);
    EXPECT_FLOAT_EQ(s.velocity, v0);
    StripStep step = step_strip(s, with(at(150), [](StripInput& i) { i.released = true; }), strip_of(10));
    EXPECT_TRUE(step.animating);
    // The release frame applies the velocity before decaying it by 0.92, so the coasting has
    // already begun here.
    EXPECT_FLOAT_EQ(step.state.offset, 164 + v0);
    EXPECT_FLOAT_EQ(step.state.velocity, v0 * 0.92f);

    int frames = 1;
    // The cap of 200 frames ends the loop even if the animation never stops.
    while (step.animating && frames < 200) {
        step = step_strip(step.state, StripInput{}, strip_of(10));
        ++frames;
    }
    // An exact zero shows that the velocity is cut off, not left to shrink forever.
    EXPECT_EQ(step.state.velocity, 0);
    // 36 decaying steps (9.408 × 0.92^35 is still above half a point, the next is not).
    EXPECT_EQ(frames, 37);
    // The offset after 36 steps is the sum of the geometric series v0 × (1 − 0.92^36) / (1 −
    // 0.92).
    EXPECT_NEAR(step.state.offset, 164 + v0 * (1 - std::pow(0.92, 36)) / 0.08, 0.05);

    // Inertia stops at the ends like everything else.
    step = step_strip({5, -30}, StripInput{}, strip_of(10));
    // The offset 5 plus the velocity −30 would give −25, which clamps to 0.
    EXPECT_FLOAT_EQ(step.state.offset, 0);
}

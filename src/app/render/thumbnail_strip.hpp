#pragma once

// The thumbnail strip at the bottom of the picture card: its layout, and how
// the wheel, a drag, inertia and a click move and select it. The input step is
// a pure function of (state, input) so its rules can be checked as a table.

#include <cstddef>
#include <optional>

#include "app/render/card_geometry.hpp"

namespace qor::app {

inline constexpr float kThumbnailWidth = 58.0f;
inline constexpr float kThumbnailStep = 64.0f;  // width and gap
// Below this many points of pointer travel a press and release is a click.
inline constexpr float kClickSlop = 3.0f;

struct StripState {
    float offset = 0;
    float velocity = 0;
    bool dragging = false;
    float drag_distance = 0;
    bool operator==(const StripState&) const = default;
};

struct StripLayout {
    CardRect area;  // where the items are drawn
    std::size_t count = 0;

    // 10 in from the card's left, 44 to 10 above its bottom, as wide as the
    // card leaves beside the mode toggle.
    static StripLayout for_card(CardRect card, std::size_t count);
    float width() const { return area.width(); }
    float max_offset() const;
    // Left edge of item `i` on screen.
    float item_left(std::size_t i, float offset) const;
    // The item under a point, if any.
    std::optional<std::size_t> item_at(float x, float y, float offset) const;
};

// One frame's pointer input as the strip sees it.
struct StripInput {
    float pointer_x = -1, pointer_y = -1;
    float wheel = 0;       // horizontal + vertical, in points
    bool pressed = false;  // the button went down on the strip this frame
    bool held = false;     // the button is down
    bool released = false; // the button came up this frame
    float move_x = 0;      // horizontal pointer movement since the last frame
};

struct StripStep {
    StripState state;
    std::optional<std::size_t> clicked;
    bool animating = false;  // inertia is moving the strip: another frame is wanted
};

StripStep step_strip(StripState state, const StripInput& input, const StripLayout& layout);

// The offset that brings item `i` wholly into view.
float scroll_into_view(float offset, std::size_t i, const StripLayout& layout);

}  // namespace qor::app

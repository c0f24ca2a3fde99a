/*
 * Holds the thumbnail strip's geometry and its per-frame motion, with no toolkit calls.
 * StripLayout places the strip's area at a card's lower edge and maps items to positions and back.
 * step_strip takes the stored state and one frame's input, then returns the next state, any
 * clicked item, and whether inertia is still moving the strip; the caller stores that state for
 * the next frame.
 */
#include "app/render/thumbnail_strip.hpp"

#include <algorithm>
#include <cmath>

namespace qor::app {
namespace {

// Once the strip is released, its velocity shrinks by 0.92 each frame and stops below 0.5;
// starting from 10, that takes 36 frames.
constexpr float kInertiaDecay = 0.92f;
constexpr float kInertiaStop = 0.5f;

}  // namespace

StripLayout StripLayout::for_card(CardRect card, std::size_t count) {
    // The area starts 10 pixels in from the left and ends 114 pixels from the right, so the toggle
    // has room; it is at least 40 wide and runs from 44 to 10 pixels above the bottom.
    const float width = std::max(card.width() - 124.0f, 40.0f);
    return {{card.x0 + 10, card.y1 - 44, card.x0 + 10 + width, card.y1 - 10}, count};
}

float StripLayout::max_offset() const {
    // The offset is zero when every item fits in the area; for example, 10 items with a step of 60
    // in an area 400 wide give 600 − 6 − 400 = 194.
    return std::max(kThumbnailStep * static_cast<float>(count) - 6.0f - width(), 0.0f);
}

float StripLayout::item_left(std::size_t i, float offset) const {
    return area.x0 + kThumbnailStep * static_cast<float>(i) - offset;
}

std::optional<std::size_t> StripLayout::item_at(float x, float y, float offset) const {
    if (x < area.x0 || x >= area.x1 || y < area.y0 || y >= area.y1) return std::nullopt;
    const float along = x - area.x0 + offset;
    const auto i = static_cast<std::size_t>(std::floor(along / kThumbnailStep));
    // Nothing is returned past the last item or in the gap between one thumbnail's right edge and
    // the next step.
    if (i >= count || along - kThumbnailStep * static_cast<float>(i) >= kThumbnailWidth) return std::nullopt;
    return i;
}

// Scrolls just enough to show item i: an item cut off on the left is aligned to the left edge, and
// one cut off on the right is aligned to the right edge, clamped to the valid range.
float scroll_into_view(float offset, std::size_t i, const StripLayout& layout) {
    const float left = kThumbnailStep * static_cast<float>(i);
    const float right = left + kThumbnailWidth;
    if (left < offset) return left;
    if (right > offset + layout.width()) return std::clamp(right - layout.width(), 0.0f, layout.max_offset());
    return offset;
}

StripStep step_strip(StripState s, const StripInput& in, const StripLayout& layout) {
    const float max = layout.max_offset();
    const auto clamp = [max](float v) { return std::clamp(v, 0.0f, max); };
    StripStep out;
    // The stored offset is clamped before use, so that an offset from a longer strip or a narrower
    // area comes back into range.
    s.offset = clamp(s.offset);

    // The wheel counts a little above and below the strip too.
    const CardRect a = layout.area;
    // The pointer counts as over the strip from 4 pixels above the area to 8 pixels below it.
    const bool over = in.pointer_x >= a.x0 && in.pointer_x <= a.x1 && in.pointer_y >= a.y0 - 4 &&
                      in.pointer_y <= a.y1 + 8;
    if (over && in.wheel != 0) s.offset = clamp(s.offset - in.wheel);

    if (in.pressed) {
        s.dragging = true;
        s.drag_distance = 0;
    } else if (s.dragging && in.held) {
        const float d = in.move_x;
        s.drag_distance += std::abs(d);
        s.offset = clamp(s.offset - d);
        // Velocity is smoothed, 60% old and 40% new, with the sign reversed; two moves of 10 give
        // −4, then −6.4.
        s.velocity = 0.6f * s.velocity - 0.4f * d;
    }
    if (s.dragging && in.released) {
        s.dragging = false;
        // A release after less than kClickSlop of total movement counts as a click. The velocity
        // is zeroed so the strip does not coast, and the clicked item is scrolled fully into view.
        if (s.drag_distance < kClickSlop) {
            s.velocity = 0;
            out.clicked = layout.item_at(in.pointer_x, in.pointer_y, s.offset);
            if (out.clicked) s.offset = scroll_into_view(s.offset, *out.clicked, layout);
        }
    }

    // Inertia runs only when the strip is not being dragged, and animating tells the caller that
    // the strip is still moving.
    if (!s.dragging && std::abs(s.velocity) > kInertiaStop) {
        s.offset = clamp(s.offset + s.velocity);
        s.velocity *= kInertiaDecay;
        if (std::abs(s.velocity) < kInertiaStop) s.velocity = 0;
        out.animating = true;
    }
    out.state = s;
    return out;
}

}  // namespace qor::app

#pragma once

#include <chrono>
#include <optional>

namespace qor::app {

// What the frame logic asks of the window after a frame.
struct RepaintRequest {
    // What the pass changed of what the window shows. A pass that only
    // scheduled the next one need not be drawn; after one that only put new
    // pixels into the video texture (same size, same opacity) the last
    // frame's drawing is still right and need only be repeated over the card.
    enum class Redraw { Nothing, VideoFrame, Everything };

    bool immediately = false;
    std::optional<std::chrono::milliseconds> after;
    Redraw redraw = Redraw::Everything;
};

}  // namespace qor::app

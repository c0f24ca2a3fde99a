#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "app/launcher_app.hpp"

namespace qor::native_window {

using FrameClock = std::chrono::steady_clock;

// While something is happening (work in flight, input settling, a drag,
// fonts to bring in) passes come about 60 times a second, even where
// presenting does not wait for the display.
inline constexpr FrameClock::duration kBusyFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
// Input draws this many frames in full, so hover and press states settle.
inline constexpr int kSettleFrames = 3;

// Red, green, blue and alpha, 0 to 1.
using ClearColour = std::array<float, 4>;

// What a native window does for the frame loop. Each window system (GLFW
// with OpenGL, Win32 with Direct3D 11) implements it; the loop alone decides
// when a pass runs and what it draws.
class FrameBackEnd {
public:
    // What arrived during a wait.
    struct Events {
        // Input or a change of the window (pointer, keys, focus, exposure,
        // size, density): the whole window is drawn for a few frames.
        bool input = false;
        // wake() was called.
        bool woken = false;
    };

    virtual ~FrameBackEnd() = default;

    // Sleeps until something arrives or `timeout` passes (none: no limit) and
    // hands what arrived to the toolkit. May return early with nothing.
    virtual Events wait_for_events(std::optional<FrameClock::duration> timeout) = 0;
    // Ends the current or the next wait; safe from any thread.
    virtual void wake() = 0;
    virtual bool should_close() const = 0;

    // The start of a pass, before the frame logic: a dragged window follows
    // the pointer. False when there is nothing to draw into (minimised).
    virtual bool begin_pass() = 0;
    // The title bar is being dragged.
    virtual bool dragging() const = 0;

    // A frame is begin_frame, then draw_everything or redraw_video_card, then present.
    virtual void begin_frame(const ClearColour& background) = 0;
    // Lays out and draws the whole window.
    virtual void draw_everything() = 0;
    // Draws the last frame again where only the video texture's pixels
    // changed: just the card over a back buffer that still holds the last
    // frame, or the last frame's drawing in full where the back buffer is not
    // kept. False, with nothing drawn, where neither can be done.
    virtual bool redraw_video_card() = 0;
    virtual void present() = 0;
};

// The launcher's side of a pass.
class FrameLogic {
public:
    virtual ~FrameLogic() = default;
    // Takes the background tasks' results and says what the window must show.
    virtual app::RepaintRequest update_frame() = 0;
    // The font atlas will change before the next frame.
    virtual bool fonts_pending() const = 0;
    // The first frame is on screen: work held for it may start.
    virtual void first_frame_shown() {}
};

// Runs passes until the window should close. A pass runs when input or a
// wake arrives, or when the frame the last pass asked for is due; other wakes (Wine follows a pointer resting on a window
// with a timer) leave the loop waiting for what was due before. A pass draws
// only what it changed. The first frame presented is logged with the time
// since `started` and reported to the logic. `now` is the loop's clock; tests step their own.
void run_frame_loop(FrameBackEnd& window, FrameLogic& logic, FrameClock::time_point started,
                    const std::function<FrameClock::time_point()>& now = FrameClock::now);

}  // namespace qor::native_window

#include "main/frame_loop.hpp"

#include <algorithm>

#include "app/render/palette.hpp"
#include "log/log.hpp"

namespace qor::native_window {
namespace {

using Redraw = app::RepaintRequest::Redraw;

ClearColour background_colour() {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(app::palette::kCentreFill);
    return {c.x, c.y, c.z, 1.0f};
}

// Logs, once, how long the process took to show its first frame; the
// start-up benchmark waits for this line.
class FirstFrameLog {
public:
    explicit FirstFrameLog(FrameClock::time_point started) : started_(started) {}

    // True the first time.
    bool frame_shown(FrameClock::time_point now) {
        if (shown_) return false;
        shown_ = true;
        log::info(log::target::kRoot, "First frame shown {} ms after start",
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count());
        return true;
    }

private:
    FrameClock::time_point started_;
    bool shown_ = false;
};

}  // namespace

void run_frame_loop(FrameBackEnd& window, FrameLogic& logic, FrameClock::time_point started,
                    const std::function<FrameClock::time_point()>& now) {
    const ClearColour background = background_colour();
    FirstFrameLog first_frame(started);
    int settle_frames = 0;
    // When the next pass is due without anything arriving (none: only an
    // arrival brings it), worked out after every pass.
    std::optional<FrameClock::time_point> due = now() + kBusyFrameInterval;
    const auto schedule = [&](const app::RepaintRequest& repaint) {
        const bool busy = repaint.immediately || settle_frames > 0 || window.dragging() || logic.fonts_pending();
        if (busy) {
            due = now() + kBusyFrameInterval;
        } else if (repaint.after) {
            due = now() + *repaint.after;
        } else {
            due.reset();
        }
    };

    while (!window.should_close()) {
        std::optional<FrameClock::duration> timeout;
        if (due) timeout = std::max(FrameClock::duration::zero(), *due - now());
        const FrameBackEnd::Events events = window.wait_for_events(timeout);
        if (window.should_close()) break;
        if (events.input) settle_frames = kSettleFrames;
        // Woken by nothing that changes the window: wait on for what was due.
        if (!events.input && !events.woken && !(due && now() >= *due)) continue;

        const bool settling = settle_frames > 0;
        if (settling) --settle_frames;
        const bool drawable = window.begin_pass();
        // The frame logic runs first, so the texts it brings have their
        // glyphs in the atlas of the frame that draws them.
        const app::RepaintRequest repaint = logic.update_frame();
        // Input, a drag and new fonts need the whole window whatever the
        // frame logic changed.
        const bool quiet = !settling && !window.dragging() && !logic.fonts_pending();
        if (drawable && !(quiet && repaint.redraw == Redraw::Nothing)) {
            window.begin_frame(background);
            const bool card_only = quiet && repaint.redraw == Redraw::VideoFrame && window.redraw_video_card();
            if (!card_only) window.draw_everything();
            window.present();
            if (first_frame.frame_shown(now())) logic.first_frame_shown();
        }
        schedule(repaint);
    }
}

}  // namespace qor::native_window

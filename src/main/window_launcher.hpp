#pragma once

#include <imgui.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/launcher_app.hpp"
#include "app/render/ui_session.hpp"
#include "app/texture_store.hpp"
#include "main/frame_loop.hpp"

namespace qor::native_window {

// The launcher's screens as the frame loop and a window's back end see them.
class LauncherFrame final : public FrameLogic {
public:
    // `held_jobs` (may be none) starts the updater's jobs asked for before
    // the first frame was on screen.
    LauncherFrame(app::LauncherApp& launcher, app::UiSession& session, std::function<void()> start_held_jobs = {})
        : launcher_(launcher), session_(session), start_held_jobs_(std::move(start_held_jobs)) {}

    app::RepaintRequest update_frame() override { return launcher_.update_frame(); }
    bool fonts_pending() const override { return session_.fonts_pending(); }
    void first_frame_shown() override;

    // Rebuilds the font atlas when texts with new glyphs appeared or the
    // display's pixels per point changed; true when the renderer must upload
    // it again.
    bool prepare_fonts(float pixels_per_point) {
        session_.set_pixel_scale(pixels_per_point);
        return session_.prepare_fonts(launcher_);
    }
    // Lays out one frame, after the back ends' own new-frame calls; the
    // result is what they render.
    ImDrawData* lay_out(app::WindowControl& control);
    // Where the last frame drew the picture card (video frames land there),
    // in points; none when it drew no card.
    const app::WidgetRecord* video_card() const;

private:
    app::LauncherApp& launcher_;
    app::UiSession& session_;
    std::function<void()> start_held_jobs_;
};

// A native window the launcher can run in.
class LauncherWindow : public FrameBackEnd {
public:
    // Where the launcher's pictures go.
    virtual app::TextureStore& textures() = 0;
    // What draw_everything and redraw_video_card draw (none: nothing).
    virtual void show(LauncherFrame* frame) = 0;
};

// The toolkit's context as both windows set it up: no settings file, no
// blinking caret (it would keep an idle window busy), the launcher's style.
void create_ui_context();

// Makes the launcher in `window` and runs the frame loop until the window
// closes; every background task has stopped when it returns. Ends the
// process (exit_fatally) when the launcher cannot be made.
void run_launcher(LauncherWindow& window, FrameClock::time_point started);

}  // namespace qor::native_window

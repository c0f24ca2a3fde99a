#pragma once

#include <memory>

#include "app/render/fonts.hpp"
#include "app/render/ui_context.hpp"

namespace qor::app {

class LauncherApp;

// The drawing side of one window: its fonts and the per-frame widget log.
// Used the same way by the native window and by headless tests.
class UiSession {
public:
    explicit UiSession(std::unique_ptr<FontLibrary> fonts);

    // Rebuilds the font atlas of the current ImGui context when texts with
    // new glyphs appeared, `app`'s current texts included; true when it did,
    // so the renderer re-uploads it. Call it after the frame logic has run,
    // outside a frame. The first atlas holds what the first frame draws, at
    // the sizes it draws it: a layout of that frame with a stand-in font
    // finds out. Every fixed text (all languages, the updater's messages)
    // joins before the second frame.
    bool prepare_fonts(LauncherApp& app);
    // The display's physical pixels per logical point: the atlas is
    // rasterised for it (prepare_fonts rebuilds it after a change).
    void set_pixel_scale(float pixels_per_point);
    // The atlas will change before the next frame: draw one soon.
    bool fonts_pending() const;

    // Draws one frame (between NewFrame and Render).
    void draw(LauncherApp& app, WindowControl* window);

    FontLibrary& fonts() { return *fonts_; }
    WidgetLog& widgets() { return widgets_; }

private:
    // Lays the first frame out with the stand-in font, noting what each face draws.
    void survey_first_frame(LauncherApp& app);

    std::unique_ptr<FontLibrary> fonts_;
    WidgetLog widgets_;
    int atlases_prepared_ = 0;
};

// The dark style the widgets assume.
void apply_launcher_style();

}  // namespace qor::app

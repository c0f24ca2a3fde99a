// What a click on the picture card's strip or mode toggle changes, and saves,
// and the strip's scrolling.
#include "app/launcher_app.hpp"
#include "log/log.hpp"

namespace qor::app {

using log::target::kBg;

void LauncherApp::select_background(std::size_t index) {
    if (!media_->select(index, config_.bg_mode)) return;
    if (config_.bg_mode == config::BgMode::Video) {
        config_.bg_video_index = index;
    } else {
        config_.bg_index = index;
    }
    if (auto saved = config::save_config(config_); !saved) log::warn(kBg, "Could not save the background choice: {}", saved.error());
}

void LauncherApp::set_background_mode(config::BgMode mode) {
    if (config_.bg_mode == mode) return;
    config_.bg_mode = mode;
    if (auto saved = config::save_config(config_); !saved) log::warn(kBg, "Could not save the background mode: {}", saved.error());
}

void LauncherApp::scroll_strip(StripState strip) { media_->state.strip = strip; }

}  // namespace qor::app

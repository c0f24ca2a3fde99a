// What a click on the picture card's strip or mode toggle changes, and saves.
#include "app/launcher_app.hpp"
#include "log/log.hpp"

namespace qor::app {

using log::target::kBg;

void LauncherApp::select_background(std::size_t index) {
    if (!media->select(index, config.bg_mode)) return;
    if (config.bg_mode == config::BgMode::Video) {
        config.bg_video_index = index;
    } else {
        config.bg_index = index;
    }
    if (auto saved = config::save_config(config); !saved) log::warn(kBg, "Could not save the background choice: {}", saved.error());
}

void LauncherApp::set_background_mode(config::BgMode mode) {
    if (config.bg_mode == mode) return;
    config.bg_mode = mode;
    if (auto saved = config::save_config(config); !saved) log::warn(kBg, "Could not save the background mode: {}", saved.error());
}

}  // namespace qor::app

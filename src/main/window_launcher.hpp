#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/launcher_app.hpp"
#include "app/render/ui_session.hpp"

namespace qor::shell {

// The launcher behind a native window: pictures go to `textures`, background
// tasks wake the window's loop through `wake` (from any thread), and the
// fonts are installed into `session` before anything else is set up.
inline std::expected<std::unique_ptr<app::LauncherApp>, std::string> create_window_launcher(
    app::TextureStore& textures, std::function<void()> wake, std::unique_ptr<app::UiSession>& session) {
    app::AppServices services = app::AppServices::for_this_process();
    services.textures = &textures;
    services.wake = std::move(wake);
    services.install_fonts = [&session] {
        session = std::make_unique<app::UiSession>(
            app::FontLibrary::load(app::cjk_font_groups(), app::base_font_group()));
    };
    return app::LauncherApp::create(std::move(services));
}

}  // namespace qor::shell

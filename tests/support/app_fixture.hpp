#pragma once

#include <cstdlib>
#include <string>

#include "app/launcher_app.hpp"
#include "config/app_config.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace qor::testing {

// A game folder with a Config.toml, a private application-data folder and
// a launcher built in it.
struct AppFolder {
    TempDir root;
    // These paths are built from root, so root must stay declared before them.
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";
    std::filesystem::path launcher = root / "launcher";
    std::optional<ScopedCwd> cwd;

    AppFolder() : AppFolder(configured()) {}
    explicit AppFolder(const config::AppConfig& cfg, bool installed = true) {
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        std::filesystem::create_directories(launcher);
        platform::set_environment_variable("APPDATA", appdata);
        (void)config::save_config_to(game / "Config.toml", cfg);
        // With installed false, the game folder holds only Config.toml.
        if (installed) {
            write_text(game / "QOR.exe", "not really a game");
            write_text(game / "Script.zpk", "zpk");
        }
        // This comes last so the working folder exists before the process changes into it.
        cwd.emplace(game);
    }

    static config::AppConfig configured(std::string server_url = "http://127.0.0.1:9") {
        config::AppConfig c;
        c.server_url = std::move(server_url);
        c.aes_key = std::string(64, 'a');
        c.language = texts::Language::English;
        c.update_api_url = "";
        return c;
    }

    app::AppServices services() const {
        app::AppServices s;
        s.game_dir = game;
        s.launcher_dir = launcher;
        s.machine_id = [] { return std::expected<std::string, std::string>("AA-BB-CC-DD-EE-FF"); };
        s.game_is_running = [] { return false; };
        s.close_running_game = [](std::stop_token) {};
        return s;
    }

    std::unique_ptr<app::LauncherApp> make(app::AppServices s) const {
        auto app = app::LauncherApp::create(std::move(s));
        // A failed create throws its error text, failing the test.
        if (!app) throw std::runtime_error(app.error());
        return std::move(*app);
    }
    std::unique_ptr<app::LauncherApp> make() const { return make(services()); }
};

}  // namespace qor::testing

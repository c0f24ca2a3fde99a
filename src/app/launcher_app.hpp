#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/media/media_library.hpp"
#include "app/repaint.hpp"
#include "app/account_panel.hpp"
#include "app/events.hpp"
#include "app/forms.hpp"
#include "app/texture_store.hpp"
#include "config/app_config.hpp"
#include "network/api_client.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "storage/credentials.hpp"
#include "storage/proxy_password.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "updater/flow.hpp"
#include "updater/updater.hpp"

namespace qor::testing {
struct LauncherAppSeam;
}

namespace qor::app {

// Everything the launcher needs from its surroundings. The window builds the
// real set; tests build their own (a temporary game folder, a loopback server).
struct AppServices {
    std::filesystem::path game_dir;      // where QOR.exe, Config.toml and the state files live
    std::filesystem::path launcher_dir;  // where launch.log goes
    std::shared_ptr<updater::JobRunner> jobs = updater::task_runtime_jobs();
    network::HttpOptions http_options;   // trusted roots for tests' own servers
    std::function<std::expected<std::string, std::string>()> machine_id;  // defaults to the adapter lookup
    std::function<bool()> game_is_running;                                 // defaults to the process list
    std::function<void(std::stop_token)> close_running_game;               // defaults to closing QOR.exe
    std::size_t runtime_workers = 0;
    TextureStore* textures = nullptr;  // none: the window draws without icon and poster
    std::function<void()> install_fonts;  // the window's fonts, installed first
    // Wakes a window sleeping in its event loop; called from any thread (a
    // video player after queueing a frame, the poster once decoded).
    std::function<void()> wake;
    // The clock of the video frames; tests step their own.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    // The real surroundings: the working directory, the executable's folder,
    // the system's adapters and processes.
    static AppServices for_this_process();
};

// The launcher's state, owned by the main thread. The frame logic takes the
// background tasks' results and starts the once-only work; the actions run
// on clicks; the drawing only reads the state and reports clicks.
class LauncherApp {
public:
    // Builds the state in start-up order. The only failures are fatal ones
    // (no credentials folder, no task runtime); their text is returned.
    static std::expected<std::unique_ptr<LauncherApp>, std::string> create(AppServices services);
    ~LauncherApp();
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Frame logic, run before drawing: take results, start the once-only
    // work, decide whether another frame is needed.
    RepaintRequest update_frame();

    // ---- Actions (main thread) ----
    void sign_in();
    void register_account();
    void change_password();
    void close_and_continue();
    void cancel_dialog();
    void save_settings();
    void clear_settings();
    void switch_screen(Screen to);
    void toggle_settings();
    void start_update_check();
    void start_patch_run();
    void start_full_download();
    void pause_download();
    void pause_repair();
    // A thumbnail of the strip was clicked: select it in the current mode and save.
    void select_background(std::size_t index);
    // A half of the mode toggle was clicked; saves only a change.
    void set_background_mode(config::BgMode mode);
    // The thumbnail strip was dragged or wheeled, or coasts on: its scroll
    // state for the next frame.
    void scroll_strip(StripState strip);
    // The window holds the picture card's loads and player until its first
    // frame is on screen, then starts them.
    void hold_media_work() { media_->hold_work(); }
    void start_held_media_work() { media_->start_held_work(); }

    // ---- Derived values used by the screens ----
    bool server_configured() const { return config_.has_server(); }
    bool sign_in_enabled() const;
    bool register_enabled() const;
    bool change_password_enabled() const;
    bool save_settings_enabled() const;
    bool has_api_client() const { return api_client_.has_value(); }
    // The proxy in force (its password from protected storage) and the one
    // download budget every transfer shares.
    network::ConnectionSettings connection_settings() const;
    // The status line's and the updater's words in the configured language.
    const texts::StatusTexts& status_texts() const { return texts::status_texts_for(config_.language); }

    // Applies one report as if a job had sent it; the updater runs the
    // follow-up it asks for.
    void handle_update_event(const updater::UpdateEvent& event) { updater_->apply(event); }
    void handle_account_event(AccountEvent event);

    // Where tasks report; tests use them to deliver results.
    updater::UpdateSender update_sender() const { return updater_->sender(); }
    runtime::Sender<AccountEvent> account_sender() const { return account_tx_; }

    // ---- State, read by the drawing and by tests ----
    // It changes only through the actions and the reports above, and the
    // typed fields below.
    const config::AppConfig& config() const { return config_; }
    const texts::TextTable& texts() const { return texts_; }
    const std::optional<TextureRef>& icon_texture() const { return icon_texture_; }  // "app_icon"
    // The updater panel: what the status line, bar and buttons show.
    const updater::UpdaterState& updater() const { return updater_->state(); }
    // The sign-in, registration and password forms and their page.
    const AccountPanel& account() const { return account_; }
    const SettingsForm& settings() const { return settings_; }
    // The picture card's pictures, videos, poster and player.
    const MediaLibrary& media() const { return *media_; }

    // ---- What the player types ----
    // The screens' fields and the remember box write these directly, a
    // keystroke at a time; the actions read them.
    LoginForm& login_fields() { return account_.login; }
    RegisterForm& registration_fields() { return account_.registration; }
    PasswordForm& password_change_fields() { return account_.password_change; }
    SettingsForm& settings_fields() { return settings_; }

private:
    using AccountChannel = std::pair<runtime::Sender<AccountEvent>, runtime::Receiver<AccountEvent>>;
    LauncherApp() : LauncherApp(runtime::make_channel<AccountEvent>()) {}
    explicit LauncherApp(AccountChannel account)
        : account_tx_(std::move(account.first)), account_rx_(std::move(account.second)) {}

    void show_message(std::string text, bool is_error);
    // A note of a finished step ("Login successful. Launching game…",
    // "Settings saved.") goes once the updater starts other work; an error
    // stays until the page changes.
    void drop_finished_message();
    // What the updater tells the window: the note of a finished step goes
    // when other work starts, and a new client's pictures are picked up.
    void take_updater_news(const updater::UpdaterNews& news);
    void show_message(const qor::account::Message& message) { show_message(message.text, message.is_error); }
    std::string row(texts::Text t) const { return std::string(texts_[t]); }
    void upload_built_in_textures();
    void refill_settings_fields();
    // What the updater's jobs read of the configuration, at the moment one starts.
    updater::UpdaterSettings updater_settings() const;
    network::HttpOptions http_options() const;
    // A password written into Config.toml's proxy moves to protected storage.
    void protect_proxy_password();
    // Stores the password of `proxy`, or removes the stored one when it has
    // no user or the password is empty; what is in force follows.
    std::expected<void, std::string> store_proxy_password(const config::ProxySetting& proxy, std::string password);

    void complete_login(const network::LoginResult& result);
    void launch(const game::LaunchParams& launch, bool after_closing);

    // Tests set up states the actions reach only through many steps.
    friend struct qor::testing::LauncherAppSeam;

    AppServices services_;
    config::AppConfig config_;
    texts::TextTable texts_;
    std::optional<TextureRef> icon_texture_;
    AccountPanel account_;
    SettingsForm settings_;
    StartupWork startup_;
    std::unique_ptr<MediaLibrary> media_;

    std::unique_ptr<runtime::TaskRuntime> runtime_;
    runtime::Sender<AccountEvent> account_tx_;
    runtime::Receiver<AccountEvent> account_rx_;
    std::optional<storage::CredentialStorage> credentials_;
    std::optional<storage::ProxyPasswordStorage> proxy_passwords_;
    std::string proxy_password_;  // of the configured proxy, from protected storage
    // The one download budget of every transfer; a settings change applies to running ones.
    std::shared_ptr<network::RateLimit> rate_limit_ = std::make_shared<network::RateLimit>();
    std::optional<network::ApiClient> api_client_;
    // After the runtime, so that it goes first.
    std::unique_ptr<updater::Updater> updater_;

};

}  // namespace qor::app

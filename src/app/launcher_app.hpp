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

#include "app/events.hpp"
#include "app/texts/text_table.hpp"
#include "app/texture_store.hpp"
#include "app/updater_tasks.hpp"
#include "config/app_config.hpp"
#include "network/api_client.hpp"
#include "runtime/channel.hpp"
#include "runtime/task_runtime.hpp"
#include "storage/credentials.hpp"

namespace qor::app {

enum class Screen { Login, Register, ChangePassword, Settings };

enum class PendingOp { None, SigningIn, Registering, ChangingPassword, Relaunching };

// What to start once a running game has been closed.
struct PendingLaunch {
    std::string token;
    std::optional<std::string> policy_token;
    std::optional<std::string> game_server_ip;
    std::string plugins_path;
    bool plugins_enabled = false;
};

// What the frame logic asks of the window after a frame.
struct RepaintRequest {
    bool immediately = false;
    std::optional<std::chrono::milliseconds> after;
};

// Everything the launcher needs from its surroundings. The window builds the
// real set; tests build their own (a temporary game folder, a loopback server).
struct AppServices {
    std::filesystem::path game_dir;      // where QOR.exe, Config.toml and the state files live
    std::filesystem::path launcher_dir;  // where launch.log goes
    std::shared_ptr<UpdaterTasks> updater = std::make_shared<UnavailableUpdater>();
    network::HttpOptions http_options;   // trusted roots for tests' own servers
    std::function<std::expected<std::string, std::string>()> machine_id;  // defaults to the adapter lookup
    std::function<bool()> game_is_running;                                 // defaults to the process list
    std::function<void(std::stop_token)> close_running_game;               // defaults to closing QOR.exe
    std::size_t runtime_workers = 0;
    TextureStore* textures = nullptr;  // none: the window draws without icon and poster
    std::function<void()> install_fonts;  // the window's fonts, installed first

    // The real surroundings: the working directory, the executable's folder,
    // the system's adapters and processes.
    static AppServices for_this_process();
};

class LauncherApp {
public:
    // Builds the state in start-up order. The only failures are fatal ones
    // (no credentials folder, no task runtime); their text is returned.
    static std::expected<std::unique_ptr<LauncherApp>, std::string> create(AppServices services);
    ~LauncherApp();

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

    // ---- Derived values used by the screens ----
    bool server_configured() const { return config.has_server(); }
    bool sign_in_enabled() const;
    bool register_enabled() const;
    bool change_password_enabled() const;
    bool save_settings_enabled() const;

    void apply_update_event(UpdateEvent event);
    void apply_account_event(AccountEvent event);

    // ---- Infrastructure ----
    AppServices services;
    std::unique_ptr<runtime::TaskRuntime> runtime;
    runtime::Sender<AccountEvent> account_tx;
    runtime::Receiver<AccountEvent> account_rx;
    UpdateSender update_tx;
    runtime::Receiver<UpdateEvent> update_rx;

    // ---- Configuration and services ----
    config::AppConfig config;
    std::optional<storage::CredentialStorage> credentials;
    std::optional<network::ApiClient> api_client;
    texts::TextTable texts;
    std::optional<TextureRef> icon_texture;    // "app_icon"
    std::optional<TextureRef> poster_texture;  // "default_poster"

    // ---- Updater and installer ----
    bool installed = false;
    std::string current_version;
    std::string latest_version;
    std::optional<std::string> target_version;
    std::string notice;
    std::vector<updater::PatchItem> pending_patches;
    bool forced_update = false;
    bool busy = false;
    bool downloading = false;
    bool paused = false;
    std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
    std::string status_text;
    float progress = 0;
    std::optional<std::string> last_error;
    std::string node_text;
    std::uint64_t total_bytes = 0;
    std::uint64_t downloaded_bytes = 0;
    bool update_check_started = false;
    bool pictures_started = false;
    bool videos_started = false;

    // ---- Pages ----
    Screen screen = Screen::Login;
    std::string login_username, login_password;
    bool remember_password = false;
    std::string reg_username, reg_password, reg_confirm, reg_qq;
    std::string cp_username, cp_current, cp_new, cp_confirm;
    std::string settings_server_url, settings_aes_key, settings_update_url, settings_manifest_url;
    std::optional<std::string> message;
    bool message_is_error = false;
    PendingOp pending_op = PendingOp::None;
    bool dialog_open = false;
    std::optional<PendingLaunch> pending_launch;

private:
    using AccountChannel = std::pair<runtime::Sender<AccountEvent>, runtime::Receiver<AccountEvent>>;
    using UpdateChannel = std::pair<UpdateSender, runtime::Receiver<UpdateEvent>>;
    LauncherApp() : LauncherApp(runtime::make_channel<AccountEvent>(), runtime::make_channel<UpdateEvent>()) {}
    LauncherApp(AccountChannel account, UpdateChannel update)
        : account_tx(std::move(account.first)),
          account_rx(std::move(account.second)),
          update_tx(std::move(update.first)),
          update_rx(std::move(update.second)) {}

    void show_message(std::string text, bool is_error);
    std::string row(texts::Text t) const { return std::string(texts[t]); }
    bool refuse_unconfigured();
    void upload_built_in_textures();
    void refill_settings_fields();

    void finish_login(LoginFinished event);
    void finish_register(RegisterFinished event);
    void finish_password_change(PasswordChanged event);
    void finish_relaunch(RelaunchFinished event);
    void launch(const PendingLaunch& launch, bool after_closing);
    std::string server_error_message(std::string_view key) const;
    // Shows the outcome of a register or change-password task; true on success.
    bool show_account_reply(const std::expected<network::AccountReply, std::string>& reply, texts::Text success);
};

// The short badge beside the remember-password box, with its colour.
struct StatusWord {
    std::string_view word;
    std::uint8_t r, g, b;
};
StatusWord status_word(const LauncherApp& app);

}  // namespace qor::app

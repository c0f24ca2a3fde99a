/*
 * Builds and drives the launcher's main-thread state. create fills in default services, then sets
 * up the configuration, credential and proxy-password storage, the API client, the task runtime
 * and the media library in a fixed order, and finally fills the forms from saved data. Each frame,
 * update_frame takes the account and updater reports, starts the update check and the picture and
 * video loads once, and asks for another frame while work is in flight. The proxy password from
 * protected storage feeds connection_settings, which both http_options and transfer_settings build
 * on.
 */
#include "app/launcher_app.hpp"

#include <system_error>

#include "app/assets/embedded_assets.hpp"
#include "app/image/ico.hpp"
#include "app/image/picture.hpp"
#include "app/image/scale.hpp"
#include "app/media/media_loading.hpp"
#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "game/launch.hpp"
#include "game/machine_id.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"
#include "texts/fill.hpp"
#include "updater/client_version.hpp"

namespace qor::app {

using log::target::kApp;

// Collects the real surroundings. If the executable cannot be found, launcher_dir stays empty
// rather than failing.
AppServices AppServices::for_this_process() {
    AppServices s;
    std::error_code ec;
    s.game_dir = std::filesystem::current_path(ec);  // an unreadable one stays empty: nothing is installed there
    if (auto exe = platform::executable_path()) s.launcher_dir = exe->parent_path();
    return s;
}

std::expected<std::unique_ptr<LauncherApp>, std::string> LauncherApp::create(AppServices services) {
    // new is used directly because std::make_unique cannot call the private constructor, which
    // also makes the account channel.
    std::unique_ptr<LauncherApp> app(new LauncherApp());
    // Each service the caller left empty gets its real implementation; services that tests supply
    // are kept.
    if (!services.machine_id) services.machine_id = [] { return game::machine_id(); };
    if (!services.game_is_running) services.game_is_running = [] { return game::game_is_running(); };
    if (!services.close_running_game) {
        services.close_running_game = [](std::stop_token stop) {
            game::close_running_game([stop] { return stop.stop_requested(); });
        };
    }
    app->services_ = std::move(services);

    if (app->services_.install_fonts) app->services_.install_fonts();
    config::ConfigAtStart start = config::load_config_at_start(kApp);
    app->config_ = std::move(start.config);

    auto storage = storage::CredentialStorage::create();
    // Credential storage is the only storage whose absence is fatal. Proxy-password storage may be
    // missing, in which case proxy_passwords_ stays empty.
    if (!storage) return std::unexpected("Failed to create credential storage: " + storage.error());
    app->credentials_ = std::move(*storage);
    if (auto proxy_passwords = storage::ProxyPasswordStorage::create()) app->proxy_passwords_ = std::move(*proxy_passwords);
    // Runs before the API client and the settings fields are built, because both read
    // proxy_password_, through http_options and refill_settings_fields.
    app->protect_proxy_password();
    // The shared budget takes its rate from the configuration before the API client that uses it
    // is made.
    app->rate_limit_->set_bytes_per_second(config::download_limit_bytes(app->config_));
    app->api_client_ = network::ApiClient::from_config(app->config_, kApp, app->http_options());

    // Pictures decode on threads of lowered priority: the window's own thread
    // comes first, most of all while the first frame is being made.
    auto rt = runtime::TaskRuntime::create(app->services_.runtime_workers, [] { platform::lower_current_thread_priority(); });
    if (!rt) return std::unexpected("Failed to start the task runtime: " + rt.error());
    app->runtime_ = std::move(*rt);
    // The media library takes the runtime, so it is built after the runtime.
    app->media_ = std::make_unique<MediaLibrary>(
        *app->runtime_, MediaLibrary::Surroundings{app->services_.launcher_dir, app->services_.textures,
                                                   app->services_.wake, app->services_.now});

    // Saved credentials fill the sign-in form and tick the remember box. A failed load leaves the
    // form as it was.
    if (app->credentials_->exists()) {
        if (auto saved = app->credentials_->load()) {
            app->account_.login.username = saved->username;
            app->account_.login.password = saved->password;
            app->account_.login.remember_password = true;
        }
    }

    app->updater_.installed = game::game_installed(app->services_.game_dir);
    app->updater_.current_version =
        updater::read_client_version(app->services_.game_dir, app->config_.initial_game_version);
    // Runs after protect_proxy_password, so the settings form shows the password in force.
    app->refill_settings_fields();
    app->texts_ = texts::table_for(app->config_.language);
    // When a configuration file was moved aside, the message names both file names and is shown as
    // an error.
    if (start.moved_aside) {
        app->show_message(texts::fill_in(app->status_texts().config_moved_aside,
                                         fs::display(start.moved_aside->from.filename()),
                                         fs::display(start.moved_aside->to.filename())),
                          true);
    }
    // The saved background choices become the library's selections before any picture or video has
    // loaded.
    app->media_->state.selected_picture = static_cast<std::size_t>(app->config_.bg_index);
    app->media_->state.selected_video = static_cast<std::size_t>(app->config_.bg_video_index);
    // Needs the media library, so it comes last.
    app->upload_built_in_textures();
    return app;
}

LauncherApp::~LauncherApp() {
    // Stop every task before the channels they report on go away.
    if (runtime_) runtime_->shutdown();
}

void LauncherApp::upload_built_in_textures() {
    TextureStore* store = services_.textures;
    // Without a texture store, neither the icon nor the poster is prepared. A failed icon decode
    // just leaves icon_texture_ empty.
    if (!store) return;
    if (auto icon = image::decode_icon(assets::embedded_icon())) icon_texture_ = store->upload("app_icon", *icon);
    media_->decode_poster();
}

void LauncherApp::refill_settings_fields() {
    // The braces fill SettingsForm by position, so their order must follow its members. The
    // download limit becomes text, and the proxy password is the one in force.
    settings_ = {config_.server_url,         config_.aes_key, config_.update_api_url, config_.client_manifest_url,
                 std::to_string(config_.download_limit_kib), config_.proxy, proxy_password_};
}

void LauncherApp::protect_proxy_password() {
    // A password found in the configuration's proxy is moved to protected storage and becomes the
    // one in force. Otherwise, for a proxy with a user, the stored password is loaded, and a
    // failed load gives an empty one.
    if (auto typed = storage::move_proxy_password_out_of_config(config_, proxy_passwords_ ? &*proxy_passwords_ : nullptr,
                                                                kApp)) {
        proxy_password_ = std::move(*typed);
        return;
    }
    auto proxy = config::parse_proxy_setting(config_.proxy);
    if (proxy && !proxy->user.empty() && proxy_passwords_) {
        proxy_password_ = proxy_passwords_->load(proxy->stored()).value_or("");
    }
}

std::expected<void, std::string> LauncherApp::store_proxy_password(const config::ProxySetting& proxy, std::string password) {
    // A password is kept only for an address proxy with a user and a non-empty password. Every
    // other case removes the stored one.
    const bool wanted = proxy.mode == config::ProxySetting::Mode::Address && !proxy.user.empty() && !password.empty();
    if (!proxy_passwords_) {
        // Without protected storage, a wanted password is an error; any other case simply clears
        // the one in force.
        if (wanted) return std::unexpected(std::string("no protected storage for the proxy password"));
        proxy_password_.clear();
        return {};
    }
    if (!wanted) {
        proxy_passwords_->remove();
        proxy_password_.clear();
        return {};
    }
    // A failed save returns its error and leaves the previous password in force.
    if (auto saved = proxy_passwords_->save(proxy.stored(), password); !saved) return saved;
    proxy_password_ = std::move(password);
    return {};
}

network::ConnectionSettings LauncherApp::connection_settings() const {
    network::ConnectionSettings connection;
    // A password written in the proxy setting itself takes precedence over the stored one.
    if (auto proxy = config::parse_proxy_setting(config_.proxy)) {
        connection.proxy = std::move(*proxy);
        if (connection.proxy.password.empty()) connection.proxy.password = proxy_password_;
    }
    connection.rate_limit = rate_limit_;
    return connection;
}

network::HttpOptions LauncherApp::http_options() const {
    // Starts from the services' options, such as the trust roots tests set, and replaces only the
    // connection.
    network::HttpOptions options = services_.http_options;
    options.connection = connection_settings();
    return options;
}

updater::TransferSettings LauncherApp::transfer_settings() const {
    updater::TransferSettings transfer;
    transfer.ca_file = services_.http_options.ca_file;
    transfer.connection = connection_settings();
    // Signature trust combines the configured publisher keys, the signature-times file in the game
    // folder, and whether any keys were configured.
    transfer.trust = {config::publisher_keys(config_), archive::signature_times_path(services_.game_dir),
                      config::publisher_keys_configured(config_)};
    return transfer;
}

RepaintRequest LauncherApp::update_frame() {
    // Takes at most one account event per frame. took_account then forces a full redraw.
    const bool took_account = [&] {
        auto event = account_rx_.try_recv();
        if (!event) return false;
        handle_account_event(std::move(*event));
        return true;
    }();
    bool took_update = false;
    // Update events are drained completely on every frame.
    while (auto event = update_rx_.try_recv()) {
        took_update = true;
        handle_update_event(*event);
    }
    bool started = false;
    // Each once-only start runs on the first frame that reaches it, and started forces a full
    // redraw.
    if (!startup_.update_check_started) {
        startup_.update_check_started = started = true;
        check_for_updates();
    }
    if (!startup_.pictures_started) {
        startup_.pictures_started = started = true;
        media_->load_pictures(config_.bg_pic_path);
    }
    if (!startup_.videos_started) {
        startup_.videos_started = started = true;
        media_->load_videos(config_.bg_vid_path);
    }
    const bool took_media = media_->take_results();

    RepaintRequest repaint = media_->advance_video(config_.bg_mode);
    // The video's timing comes from advance_video. immediately is then set when results arrived,
    // loads or account operations are pending, the updater is busy or the strip is still coasting.
    repaint.immediately = took_update || took_media || media_->loading() || account_.page.pending_op != PendingOp::None ||
                          updater_.busy || media_->state.strip.velocity != 0;
    // Events that need one repaint but no follow-up frame still redraw everything.
    if (repaint.immediately || took_account || started) repaint.redraw = RepaintRequest::Redraw::Everything;
    return repaint;
}

void LauncherApp::handle_account_event(AccountEvent event) {
    // apply_account_event updates the panel's state. What remains is the follow-up, which may
    // complete a login or launch the game, possibly after closing a running one.
    AccountFollowUp follow_up = apply_account_event(account_, std::move(event), texts_, status_texts());
    switch (follow_up.kind) {
        case AccountFollowUp::Kind::None: break;
        case AccountFollowUp::Kind::CompleteLogin: complete_login(*follow_up.login); break;
        case AccountFollowUp::Kind::Launch: launch(*follow_up.launch, follow_up.after_closing); break;
    }
}

void LauncherApp::show_message(std::string text, bool is_error) {
    account_.page.message = std::move(text);
    account_.page.message_is_error = is_error;
}

void LauncherApp::switch_screen(Screen to) {
    // Entering Settings reloads the fields from the configuration, which drops unsaved edits.
    // Every switch clears the message.
    if (to == Screen::Settings) refill_settings_fields();
    account_.page.screen = to;
    account_.page.message.reset();
    account_.page.message_is_error = false;
}

void LauncherApp::toggle_settings() {
    // From Settings this always goes to Login, whatever screen came before.
    switch_screen(account_.page.screen == Screen::Settings ? Screen::Login : Screen::Settings);
}

}  // namespace qor::app

// The window's actions driven through its real screens, headlessly, against
// the reference game server and a real child program standing in for QOR.exe.
#include <gtest/gtest.h>

#include <atomic>

#include "app/render/view_model.hpp"
#include "texts/status_texts.hpp"
#include "fake_game.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "support/launcher_app_seam.hpp"
#include "support/realm.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;
using qor::testing::HeadlessUi;
using qor::testing::LauncherAppSeam;
using texts::Text;

namespace {

// A launcher in a game folder whose QOR.exe is the fake game, configured for
// the realm; the running-game check and the close job are scripted.
struct SignedInLauncher : ::testing::Test {
    // The realm's key is the fixture's configured one ("aa" × 32).
    qor::testing::Realm realm{false, [](devserver::ServerOptions& o) {
                                  o.key.fill(0xaa);
                                  o.game_server_ip = "10.1.1.1";
                              }};
    AppFolder folder{AppFolder::configured(realm.url)};
    std::atomic<bool> running{false};
    std::atomic<int> close_calls{0};
    std::unique_ptr<LauncherApp> app;
    HeadlessUi ui;

    void SetUp() override {
        realm.add_user("hero_01", "correct horse");
        qor::testing::install_fake_game(folder.game);
        auto services = folder.services();
        services.game_is_running = [this] { return running.load(); };
        services.close_running_game = [this](std::stop_token) {
            ++close_calls;
            running = false;
        };
        app = folder.make(std::move(services));
        ui.step(*app);
    }

    // Frames until the account task in flight has reported (bounded).
    void settle() {
        for (int i = 0; i < 500 && app->account().page.pending_op != PendingOp::None; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ui.step(*app);
        }
        ASSERT_EQ(app->account().page.pending_op, PendingOp::None);
        ui.step(*app);
    }
};

}  // namespace

TEST_F(SignedInLauncher, EnterSignsInLikeTheButtonAndTheGameStarts) {
    // One field empty: the button is disabled and Enter does nothing.
    ui.type(*app, "USERNAME", "hero_01");
    ui.press_enter(*app);
    EXPECT_FALSE(ui.widget("START GAME").enabled);
    EXPECT_EQ(app->account().page.pending_op, PendingOp::None);
    EXPECT_FALSE(app->account().page.message);

    ui.type(*app, "PASSWORD", "correct horse");
    EXPECT_TRUE(ui.widget("START GAME").enabled);
    ui.press_enter(*app);
    EXPECT_EQ(app->account().page.pending_op, PendingOp::SigningIn);
    settle();
    EXPECT_EQ(app->account().page.message, "Login successful. Launching game…");
    EXPECT_FALSE(app->account().page.message_is_error);
    EXPECT_TRUE(app->account().login.password.empty());  // not remembered: the field is emptied

    const std::string record = qor::testing::wait_for_record(folder.game);
    ASSERT_FALSE(record.empty());
    EXPECT_NE(record.find("argc=2\n"), std::string::npos);
    EXPECT_NE(record.find("GAME_SERVER_IP=10.1.1.1\n"), std::string::npos);
    EXPECT_NE(record.find("QOR_PLUGIN_ENABLED=1\n"), std::string::npos);
    EXPECT_NE(qor::testing::read_text(folder.launcher / "launch.log").find("game_server_ip=10.1.1.1\n"),
              std::string::npos);
}

TEST_F(SignedInLauncher, WrongPasswordShowsTheServerKeyText) {
    app->login_fields().username = "hero_01";
    app->login_fields().password = "wrong";
    ui.click(*app, "START GAME");
    settle();
    EXPECT_EQ(app->account().page.message, "Incorrect username or password.");
    EXPECT_TRUE(app->account().page.message_is_error);
    EXPECT_EQ(app->account().login.password, "wrong");  // a failed action keeps what was typed
}

TEST_F(SignedInLauncher, RunningGameDialogCancelAndCloseAndContinue) {
    running = true;
    app->login_fields().username = "hero_01";
    app->login_fields().password = "correct horse";
    app->login_fields().remember_password = true;
    ui.press_enter(*app);
    settle();
    ASSERT_TRUE(app->account().page.dialog_open);
    EXPECT_TRUE(app->account().page.pending_launch.has_value());
    EXPECT_TRUE(qor::testing::wait_for_record(folder.game, std::chrono::milliseconds(300)).empty());
    EXPECT_EQ(app->account().login.password, "correct horse");  // remembered: reloaded from the saved file
    ASSERT_TRUE(ui.widgets().find("CLOSE AND CONTINUE"));

    // Enter does not sign in again behind the dialog.
    ui.press_enter(*app);
    EXPECT_EQ(app->account().page.pending_op, PendingOp::None);

    ui.click(*app, "Cancel");
    EXPECT_FALSE(app->account().page.dialog_open);
    EXPECT_FALSE(app->account().page.pending_launch);
    EXPECT_FALSE(app->account().page.message);
    EXPECT_EQ(close_calls, 0);

    ui.press_enter(*app);
    settle();
    ASSERT_TRUE(app->account().page.dialog_open);
    qor::testing::LogRecorder logs;
    ui.click(*app, "CLOSE AND CONTINUE");
    settle();
    EXPECT_EQ(close_calls, 1);
    EXPECT_FALSE(app->account().page.dialog_open);
    EXPECT_FALSE(qor::testing::wait_for_record(folder.game).empty());
    EXPECT_TRUE(logs.contains(log::Level::Info, "Game launched after closing previous instance"));
    EXPECT_EQ(app->account().page.message, "Login successful. Launching game…");
}

TEST_F(SignedInLauncher, RegisterSuccessEmptiesTheFormAndStaysOnThePage) {
    ui.click(*app, "Register");
    ASSERT_EQ(app->account().page.screen, Screen::Register);
    ui.type(*app, "USERNAME", "new_player");
    ui.type(*app, "PASSWORD", "pw-1");
    ui.type(*app, "CONFIRM PASSWORD", "pw-2");
    ui.click(*app, "REGISTER");
    EXPECT_EQ(app->account().page.message, "Passwords do not match.");
    app->registration_fields().confirm = "pw-1";
    ui.press_enter(*app);
    settle();
    EXPECT_EQ(app->account().page.screen, Screen::Register);
    EXPECT_EQ(app->account().page.message, "Registration successful. Please log in.");
    EXPECT_FALSE(app->account().page.message_is_error);
    EXPECT_TRUE(app->account().registration.username.empty() && app->account().registration.password.empty() && app->account().registration.confirm.empty() &&
                app->account().registration.qq.empty());
    // The same name again is taken.
    app->registration_fields().username = "new_player";
    app->registration_fields().password = app->registration_fields().confirm = "pw-1";
    ui.press_enter(*app);
    settle();
    EXPECT_EQ(app->account().page.message, "This username is already taken.");
}

TEST_F(SignedInLauncher, ChangePasswordThenSignInWithTheNewOne) {
    ui.click(*app, "Change Password");
    ASSERT_EQ(app->account().page.screen, Screen::ChangePassword);
    app->password_change_fields().username = "hero_01";
    app->password_change_fields().current = "correct horse";
    app->password_change_fields().fresh = app->password_change_fields().confirm = "battery staple";
    ui.press_enter(*app);
    settle();
    EXPECT_EQ(app->account().page.message, "Password changed successfully. Please log in again.");
    EXPECT_TRUE(app->account().password_change.username.empty() && app->account().password_change.fresh.empty());
    ui.click(*app, "← Back");
    app->login_fields().username = "hero_01";
    app->login_fields().password = "battery staple";
    ui.press_enter(*app);
    settle();
    EXPECT_EQ(app->account().page.message, "Login successful. Launching game…");
    EXPECT_FALSE(qor::testing::wait_for_record(folder.game).empty());
}

TEST(LauncherPages, SwitchesClearTheMessageAndTheSettingsButtonToggles) {
    AppFolder folder;
    auto app = folder.make();
    HeadlessUi ui;
    ui.step(*app);
    app->sign_in();  // the fields are empty: a refusal under them
    ASSERT_TRUE(app->account().page.message);
    ui.click(*app, "Settings");
    EXPECT_EQ(app->account().page.screen, Screen::Settings);
    EXPECT_FALSE(app->account().page.message);
    ui.click(*app, "SAVE");
    ASSERT_EQ(app->account().page.message, "Settings saved.");
    ui.click(*app, "Settings");
    EXPECT_EQ(app->account().page.screen, Screen::Login);
    EXPECT_FALSE(app->account().page.message);
    ui.click(*app, "Settings");
    EXPECT_EQ(app->account().page.screen, Screen::Settings);
    ui.click(*app, "SAVE");
    ASSERT_TRUE(app->account().page.message);
    ui.click(*app, "← Back");
    EXPECT_EQ(app->account().page.screen, Screen::Login);
    EXPECT_FALSE(app->account().page.message);
    ui.click(*app, "minimise");
    ui.click(*app, "close");
    EXPECT_EQ(ui.window().minimises, 1);
    EXPECT_EQ(ui.window().closes, 1);
}

TEST(LauncherSettings, SaveCases) {
    AppFolder folder;
    auto app = folder.make();
    HeadlessUi ui;
    ui.step(*app);
    ui.click(*app, "Settings");
    const std::string key(64, 'b');
    struct Case {
        std::string name, url, aes, update_url;
        std::string message;
        bool is_error;
        bool update_check_restarted;
    } cases[] = {
        {"63-character key", "http://127.0.0.1:1", std::string(63, 'b'), "", "Invalid configuration: AES key must be exactly 64 hex characters (got 63)", true, false},
        {"ftp scheme", "ftp://127.0.0.1", key, "", "Invalid configuration: Server URL must begin with http:// or https://", true, false},
        {"capital scheme", "HTTP://127.0.0.1", key, "", "Invalid configuration: Server URL must begin with http:// or https://", true, false},
        {"server address only", "  http://127.0.0.2:5505  ", key, "", "Settings saved.", false, false},
        {"update address changed", "http://127.0.0.2:5505", key, "http://127.0.0.1:9/gm", "Settings saved.", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->settings_fields().server_url = c.url;
        app->settings_fields().aes_key = c.aes;
        app->settings_fields().update_url = c.update_url;
        LauncherAppSeam::updater(*app).status = updater::line::Empty{};
        ui.click(*app, "SAVE");
        EXPECT_EQ(app->account().page.message, c.message);
        EXPECT_EQ(app->account().page.message_is_error, c.is_error);
        EXPECT_EQ(!std::holds_alternative<updater::line::Empty>(app->updater().status), c.update_check_restarted)
            << status_line(*app);
        if (!c.is_error) {
            EXPECT_EQ(app->config().server_url, "http://127.0.0.2:5505");
            EXPECT_EQ(app->settings().server_url, "http://127.0.0.2:5505");
            EXPECT_TRUE(app->has_api_client());
            EXPECT_NE(qor::testing::read_text(folder.game / "Config.toml").find("server_url = \"http://127.0.0.2:5505\""),
                      std::string::npos);
        } else {
            EXPECT_EQ(app->settings().aes_key, c.aes);  // what was typed stays
        }
    }
    // Three spaces keep SAVE disabled; Clear empties the form without saving.
    app->settings_fields().server_url = "   ";
    ui.frame(*app);
    EXPECT_FALSE(ui.widget("SAVE").enabled);
    ui.click(*app, "Clear");
    EXPECT_TRUE(app->settings().aes_key.empty());
    EXPECT_EQ(app->config().aes_key, key);
}

// A message under the fields takes its room from the fields' area: SAVE stays
// under the pointer, so a second click at the same spot saves again.
TEST(LauncherSettings, SaveStaysUnderThePointerWhenAMessageAppears) {
    AppFolder folder;
    auto app = folder.make();
    HeadlessUi ui;
    ui.step(*app);
    ui.click(*app, "Settings");
    const ImVec2 at = HeadlessUi::centre_of(ui.widget("SAVE"));
    const auto click_there = [&] {
        ui.move_to(*app, at);
        ui.press(*app);
        ui.release(*app);
        ui.move_to(*app, ImVec2(-1, -1));
    };
    app->settings_fields().server_url = "http://127.0.0.2:5505";
    click_there();
    ASSERT_EQ(app->account().page.message, "Settings saved.");
    EXPECT_EQ(HeadlessUi::centre_of(ui.widget("SAVE")).y, at.y);

    app->settings_fields().server_url = "http://127.0.0.3:5505";
    click_there();
    EXPECT_EQ(app->config().server_url, "http://127.0.0.3:5505");

    app->settings_fields().aes_key = "not a key";
    click_there();
    ASSERT_TRUE(app->account().page.message_is_error);
    EXPECT_EQ(HeadlessUi::centre_of(ui.widget("SAVE")).y, at.y);
}

TEST(LauncherSignIn, RefusalsInOrder) {
    struct Case {
        std::string name;
        std::function<void(config::AppConfig&)> configure;
        std::function<void(LauncherApp&)> prepare;
        std::function<std::expected<std::string, std::string>()> mac;
        std::string message;
    } cases[] = {
        {"server not configured", [](auto& c) { c.server_url.clear(); }, [](auto&) {}, nullptr,
         "Server not configured. Please set the URL and key in Settings."},
        {"no client", [](auto&) {}, [](auto& a) { LauncherAppSeam::updater(a).installed = false; }, nullptr,
         "The game is not installed yet: download the full client first"},
        {"busy", [](auto&) {}, [](auto& a) { LauncherAppSeam::updater(a).busy = true; }, nullptr, "The client is being updated or checked, please wait..."},
        {"forced update", [](auto&) {},
         [](auto& a) {
             LauncherAppSeam::updater(a).forced_update = true;
             LauncherAppSeam::updater(a).pending_patches = {{"1.1", "u", "", true}};
         },
         nullptr, "A required update was found: finish updating the client before entering the game"},
        {"empty password", [](auto&) {}, [](auto& a) { a.login_fields().password.clear(); }, nullptr,
         "Please enter your username and password."},
        {"only loopback", [](auto&) {}, [](auto&) {},
         [] { return std::expected<std::string, std::string>(std::unexpected("No suitable network adapter found")); },
         "Failed to get MAC address: No suitable network adapter found"},
        {"key that does not decode", [](auto& c) { c.aes_key = "zz"; }, [](auto&) {}, nullptr,
         "Client not initialized. Please save server settings first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = AppFolder::configured();
        c.configure(cfg);
        AppFolder folder(cfg);
        auto services = folder.services();
        if (c.mac) services.machine_id = c.mac;
        auto app = folder.make(std::move(services));
        app->login_fields().username = "hero";
        app->login_fields().password = "pw";
        c.prepare(*app);
        app->sign_in();
        EXPECT_EQ(app->account().page.message, c.message);
        EXPECT_TRUE(app->account().page.message_is_error);
        EXPECT_EQ(app->account().page.pending_op, PendingOp::None);
    }
}

TEST(LauncherSettings, DownloadLimitAndProxyAreCheckedAppliedAndThePasswordKeptProtected) {
    AppFolder folder;
    auto app = folder.make();
    HeadlessUi ui;
    ui.step(*app);
    ui.click(*app, "Settings");
    const auto& words = app->status_texts();
    const std::string limit_refused = "Invalid configuration: " + std::string(words.download_limit_invalid);
    struct Case {
        std::string limit, proxy, message;
    } refused[] = {
        {"fast", "", limit_refused},
        {"-5", "", limit_refused},
        {"99999999999999999999", "", limit_refused},
        {"1.5", "", limit_refused},
        {"0", "ftp://127.0.0.1:21",
         "Invalid configuration: The proxy address is not usable: write \"direct\", http://host:port or socks5h://host:port"},
        {"0", "http://127.0.0.1", "Invalid configuration: The proxy address is not usable: the port is missing (host:port)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.limit + " " + c.proxy);
        app->settings_fields().download_limit = c.limit;
        app->settings_fields().proxy = c.proxy;
        ui.click(*app, "SAVE");
        EXPECT_EQ(app->account().page.message, c.message);
        EXPECT_TRUE(app->account().page.message_is_error);
        EXPECT_EQ(app->config().download_limit_kib, 0u);
    }

    // A password typed into the address goes to protected storage, never to the file.
    app->settings_fields().download_limit = " 4096 ";
    app->settings_fields().proxy = "http://alice:Proxy-Pass-1@127.0.0.1:3128";
    ui.click(*app, "SAVE");
    EXPECT_EQ(app->account().page.message, "Settings saved.");
    const std::string file = qor::testing::read_text(folder.game / "Config.toml");
    EXPECT_NE(file.find("download_limit_kib = 4096\n"), std::string::npos) << file;
    EXPECT_NE(file.find("proxy = \"http://alice@127.0.0.1:3128\"\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Proxy-Pass-1"), std::string::npos);
    const auto stored = folder.appdata / "QOR Login" / "proxy.dat";
    ASSERT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(qor::testing::read_text(stored).find("Proxy-Pass-1"), std::string::npos);
    EXPECT_EQ(app->settings().proxy, "http://alice@127.0.0.1:3128");
    EXPECT_EQ(app->settings().proxy_password, "Proxy-Pass-1");
    // In force at once: the shared budget (running downloads hold the same one) and the proxy.
    const auto connection = app->connection_settings();
    ASSERT_TRUE(connection.rate_limit);
    EXPECT_EQ(connection.rate_limit->bytes_per_second(), 4096u * 1024u);
    EXPECT_EQ(connection.proxy.password, "Proxy-Pass-1");
    EXPECT_EQ(connection.proxy.shown(), "http://127.0.0.1:3128");

    // The next start finds the password again, for this proxy only.
    app.reset();
    app = folder.make();
    EXPECT_EQ(app->connection_settings().proxy.password, "Proxy-Pass-1");
    EXPECT_EQ(app->connection_settings().rate_limit->bytes_per_second(), 4096u * 1024u);

    // An emptied password field forgets it.
    ui.step(*app);
    ui.click(*app, "Settings");
    app->settings_fields().proxy_password.clear();
    ui.click(*app, "SAVE");
    EXPECT_EQ(app->account().page.message, "Settings saved.");
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(app->connection_settings().proxy.password, "");

    // In another language, every word of the refusal is that language's.
    auto taiwan = AppFolder::configured();
    taiwan.language = qor::texts::Language::ZhTw;
    AppFolder elsewhere(taiwan);
    auto launcher = elsewhere.make();
    ui.step(*launcher);
    ui.click(*launcher, std::string(launcher->status_texts().settings_button));
    launcher->settings_fields().download_limit = "0";
    launcher->settings_fields().proxy = "ftp://127.0.0.1:21";
    ui.click(*launcher, "儲存");
    EXPECT_EQ(launcher->account().page.message, "設定無效: 代理位址無效: 請填寫 direct、http://主機:連接埠 或 socks5h://主機:連接埠");
}

TEST(LauncherSettings, APasswordWrittenIntoConfigTomlMovesToProtectedStorageAtStart) {
    auto c = AppFolder::configured();
    c.proxy = "socks5h://bob:Hand-Written-1@127.0.0.1:1080";
    AppFolder folder(c);
    auto app = folder.make();
    const std::string file = qor::testing::read_text(folder.game / "Config.toml");
    EXPECT_EQ(file.find("Hand-Written-1"), std::string::npos) << file;
    EXPECT_NE(file.find("proxy = \"socks5h://bob@127.0.0.1:1080\""), std::string::npos) << file;
    EXPECT_EQ(app->connection_settings().proxy.password, "Hand-Written-1");
    EXPECT_EQ(app->settings().proxy_password, "Hand-Written-1");
    EXPECT_TRUE(std::filesystem::exists(folder.appdata / "QOR Login" / "proxy.dat"));
}

TEST(LauncherSettings, APasswordInConfigTomlThatCannotBeStoredProtectedStaysThere) {
    auto c = AppFolder::configured();
    c.proxy = "socks5h://bob:Hand-Written-1@127.0.0.1:1080";
    AppFolder folder(c);
    // A folder where the protected file would go: the store fails.
    std::filesystem::create_directories(folder.appdata / "QOR Login" / "proxy.dat" / "x");
    qor::testing::LogRecorder logs;
    auto app = folder.make();
    // Stored first, written out of the file after: a password that could
    // not be stored is not lost, and is used for this run.
    EXPECT_NE(qor::testing::read_text(folder.game / "Config.toml").find("Hand-Written-1"), std::string::npos);
    EXPECT_EQ(app->connection_settings().proxy.password, "Hand-Written-1");
    EXPECT_TRUE(logs.contains_substring("The proxy password of Config.toml could not be stored protected: "));
    EXPECT_FALSE(logs.contains_substring("Hand-Written-1"));
}

TEST(LauncherStart, ADamagedConfigTomlIsMovedAsideAndThePlayerIsToldSo) {
    AppFolder folder;
    qor::testing::write_text(folder.game / "Config.toml", "server_url = = \"half a line\n");
    auto app = folder.make();
    // The empty settings speak the launcher's own language.
    ASSERT_TRUE(app->account().page.message.has_value());
    EXPECT_EQ(*app->account().page.message, "Config.toml 已损坏，已移至 Config.toml.corrupted，请重新填写设置");
    EXPECT_TRUE(app->account().page.message_is_error);
    EXPECT_TRUE(std::filesystem::exists(folder.game / "Config.toml.corrupted"));

    // A sound file, or none at all, says nothing.
    AppFolder sound;
    EXPECT_FALSE(sound.make()->account().page.message.has_value());
    std::filesystem::remove(sound.game / "Config.toml");
    EXPECT_FALSE(sound.make()->account().page.message.has_value());
}

// How updater and installer reports change the window's state, and which
// background jobs the start-up check starts.
#include <gtest/gtest.h>

#include "app/render/view_model.hpp"
#include "texts/status_texts.hpp"
#include "support/app_fixture.hpp"
#include "support/launcher_app_seam.hpp"
#include "support/recording_updater.hpp"
#include "support/update_events.hpp"

using namespace qor;
using namespace qor::app;
using namespace qor::updater;
using qor::testing::AppFolder;
using qor::testing::LauncherAppSeam;
using qor::testing::patch_item;
using qor::testing::report;
using qor::testing::route_at;

namespace {

using qor::testing::RecordingUpdater;

// One RecordingUpdater is shared by every app a test makes. `make` wires it in as the updater
// service, so each test reads the jobs from `jobs`.
struct UpdaterStateTest : ::testing::Test {
    std::shared_ptr<RecordingUpdater> jobs = std::make_shared<RecordingUpdater>();

    std::unique_ptr<LauncherApp> make(AppFolder& folder) {
        auto services = folder.services();
        services.updater = jobs;
        return folder.make(std::move(services));
    }

    // The URLs go in unchecked; the cases below show that blank or whitespace-only addresses count
    // as not configured.
    static config::AppConfig with(std::string update_url, std::string manifest_url) {
        auto c = AppFolder::configured();
        c.language = texts::Language::ZhCn;  // the launcher's original wording
        c.update_api_url = std::move(update_url);
        c.client_manifest_url = std::move(manifest_url);
        return c;
    }
};



}  // namespace

// Installed with an update address, the start-up check records a version_check. A whitespace-only
// update address records nothing and reports ready. Without a client, a manifest address records
// an install_probe, and with both addresses the version_check comes first. Without a client or a
// manifest, nothing starts and the status asks for the address. Each case also fixes the progress,
// busy flag and status word.
TEST_F(UpdaterStateTest, StartUpCheckChoosesItsJobFromTheFolderAndAddresses) {
    struct Case {
        std::string name;
        std::string update_url, manifest_url;
        bool installed;
        std::vector<std::string> started;
        std::string status;
        float progress;
        bool busy;
        std::string_view word;
    } cases[] = {
        {"installed, update service", "http://127.0.0.1:1/gm", "", true, {"version_check http://127.0.0.1:1/gm 1.0.2"},
         "正在连接更新服务器检查版本...", 0.15f, true, texts::kSimplifiedChineseStatus.word_updating},
        {"installed, no update service", "  ", "m", true, {}, "当前版本 v1.0.2 · 未配置更新地址", 1.0f, false,
         texts::kSimplifiedChineseStatus.word_ready},
        {"no client, manifest", "", "http://127.0.0.1:1/m.json", false, {"install_probe http://127.0.0.1:1/m.json"},
         "未检测到游戏本体，正在优选 Cloudflare 加速节点...", 0.05f, true, texts::kSimplifiedChineseStatus.word_awaiting_download},
        {"no client, both", "http://u", "http://m", false, {"version_check http://u 1.0.2", "install_probe http://m"},
         "未检测到游戏本体，正在优选 Cloudflare 加速节点...", 0.05f, true, texts::kSimplifiedChineseStatus.word_awaiting_download},
        {"no client, no manifest", "", " ", false, {}, "未检测到游戏本体，请先在设置中配置 R2 清单地址", 0.0f, false,
         texts::kSimplifiedChineseStatus.word_awaiting_download},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared here because the fixture's recorder carries over from one case to the next.
        jobs->started.clear();
        AppFolder folder(with(c.update_url, c.manifest_url), c.installed);
        auto app = make(folder);
        app->update_frame();
        // The second frame records nothing more, so the start-up check runs once per app.
        app->update_frame();  // once only
        EXPECT_EQ(jobs->started, c.started);
        EXPECT_EQ(status_line(*app), c.status);
        EXPECT_FLOAT_EQ(app->updater().progress, c.progress);
        EXPECT_EQ(app->updater().busy, c.busy);
        EXPECT_EQ(status_word(*app).word, c.word);
    }
}

// The first frame's version_check leaves busy set, so the first direct call is refused. After busy
// is cleared, `downloading` alone still refuses the second call, and the count stays at 1.
TEST_F(UpdaterStateTest, CheckIsRefusedWhileBusyOrDownloading) {
    AppFolder folder(with("http://u", "http://m"));
    auto app = make(folder);
    app->update_frame();
    ASSERT_EQ(jobs->started.size(), 1u);
    app->start_update_check();  // busy
    LauncherAppSeam::updater(*app).busy = false;
    LauncherAppSeam::updater(*app).downloading = true;
    app->start_update_check();
    EXPECT_EQ(jobs->started.size(), 1u);
}

TEST_F(UpdaterStateTest, VersionCheckedOutcomes) {
    AppFolder folder(with("http://u", ""));
    auto app = make(folder);
    app->update_frame();
    jobs->started.clear();

    // Forced with an empty list: not forced, core files are checked instead.
    app->handle_update_event(report(VersionChecked{"1.0.2", "1.0.2", "  ", {}, true}));
    EXPECT_FALSE(app->updater().forced_update);
    EXPECT_EQ(status_line(*app), "已是最新版本 v1.0.2，正在校验核心文件...");
    EXPECT_FLOAT_EQ(app->updater().progress, 0.85f);
    EXPECT_TRUE(app->updater().busy);
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"integrity_check http://u 1.0.2"}));
    EXPECT_TRUE(app->updater().notice.empty());

    // UpdateFinished ends the busy state and fills progress to 1.
    app->handle_update_event(report(UpdateFinished{"1.0.2"}));
    EXPECT_FALSE(app->updater().busy);
    EXPECT_FLOAT_EQ(app->updater().progress, 1.0f);

    // Optional update: offered, nothing started.
    jobs->started.clear();
    app->handle_update_event(
        report(VersionChecked{"1.0.2", "1.0.4", "Patch notes\nline 2", {patch_item("1.0.3"), patch_item("1.0.4")}, false}));
    // The status counts the two patches and names the latest, 1.0.4.
    EXPECT_EQ(status_line(*app), "发现可选更新 v1.0.4（共 2 个增量补丁），可随时点击更新");
    EXPECT_EQ(app->updater().notice, "Patch notes\nline 2");
    EXPECT_TRUE(jobs->started.empty());
    EXPECT_EQ(status_word(*app).word, app->status_texts().word_update_available);

    // Forced: the patch run starts at once.
    app->handle_update_event(report(VersionChecked{"1.0.2", "1.0.4", "", {patch_item("1.0.3"), patch_item("1.0.4")}, true}));
    // With patches and forced set, "patch_run 2" is recorded at once and busy is set.
    EXPECT_TRUE(app->updater().forced_update);
    EXPECT_TRUE(app->updater().busy);
    EXPECT_EQ(status_line(*app), "准备下载增量更新补丁...");
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"patch_run 2"}));
    EXPECT_EQ(app->updater().notice, "Patch notes\nline 2");  // a blank notice keeps the last one

    // VersionChanged updates the current version while the patch run goes on.
    app->handle_update_event(report(VersionChanged{"1.0.3"}));
    EXPECT_EQ(app->updater().current_version, "1.0.3");
    app->handle_update_event(report(UpdateFailed{failure::PatchStatus{{2, 2, "1.0.4"}, 404}}));
    EXPECT_FALSE(app->updater().busy);
    // PatchStatus{{2, 2, "1.0.4"}, 404} becomes "[2/2] v1.0.4" plus the HTTP reason phrase, clears
    // busy and sets the failed word.
    EXPECT_EQ(status_line(*app), "下载补丁 [2/2] v1.0.4 失败 (HTTP 404 Not Found)");
    EXPECT_EQ(status_word(*app).word, app->status_texts().word_check_failed);

    // A request that failed says, in the player's words, what to check and
    // which button then tries again; the library's sentence stays out.
    const TransferFailure refused{network::HttpError::Kind::Connect,
                                  "error sending request for url (http://127.0.0.1:1/p.zip): Couldn't connect to server", "",
                                  network::HttpError::Cause::Refused};
    app->handle_update_event(report(UpdateFailed{failure::PatchNetworkError{{2, 2, "1.0.4"}, refused}}));
    // The error text carries a URL and a library message, but the expected line has neither.
    EXPECT_EQ(status_line(*app), "下载补丁 [2/2] v1.0.4 网络错误: 服务器拒绝连接（可能未开启或地址有误），请稍后点击“重试下载补丁”");
}

// Without a client, a VersionChecked report takes only latest_version and the notice. The current
// version stays at the folder's 1.0.2, the patch list stays empty, the forced flag starts nothing,
// and the status line keeps the probe's text.
TEST_F(UpdaterStateTest, VersionCheckedWithoutAClientOnlyNamesTheLatestVersion) {
    AppFolder folder(with("http://u", "http://m"), false);
    auto app = make(folder);
    app->update_frame();
    const std::string status = status_line(*app);
    app->handle_update_event(report(VersionChecked{"9.9.9", "2.0.0", "hello", {patch_item("2.0.0")}, true}));
    EXPECT_EQ(app->updater().latest_version, "2.0.0");
    EXPECT_EQ(app->updater().notice, "hello");
    EXPECT_EQ(app->updater().current_version, "1.0.2");
    EXPECT_TRUE(app->updater().pending_patches.empty());
    EXPECT_EQ(status_line(*app), status);
}

TEST_F(UpdaterStateTest, InstallEvents) {
    AppFolder folder(with("", "http://m"), false);
    auto app = make(folder);
    app->update_frame();

    app->handle_update_event(report(InstallProbed{"3.0.0", 0, 0, 4, 0, route_at("104.16.1.1")}));
    // With 0 of 4 parts done, progress is 0 and the status names the route and its time.
    EXPECT_FLOAT_EQ(app->updater().progress, 0.0f);
    EXPECT_EQ(app->updater().latest_version, "3.0.0");
    EXPECT_EQ(status_line(*app), "未检测到游戏本体 · 完整包 0 B (4 个分包) · 优选节点 104.16.1.1 (6ms)");
    app->handle_update_event(report(InstallProbed{"3.0.0", 2048, 4096, 4, 2, route_at("127.0.0.9")}));
    EXPECT_FLOAT_EQ(app->updater().progress, 1.0f);
    EXPECT_EQ(status_line(*app), "检测到断点进度 (2/4 · 4 KB / 2 KB) · 优选节点 127.0.0.9 (6ms)");

    jobs->started.clear();
    // start_full_download sets both downloading and busy and records full_install with the
    // manifest address.
    app->start_full_download();
    EXPECT_TRUE(app->updater().downloading && app->updater().busy);
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"full_install http://m"}));
    app->handle_update_event(report(InstallProgress{step::ProbingNodes{}, std::nullopt, 0, 1024, 0.25f}));
    // The progress report's 0 leaves total_bytes at 2048, while downloaded_bytes takes the
    // report's 1024.
    EXPECT_EQ(app->updater().total_bytes, 2048u);
    EXPECT_EQ(app->updater().downloaded_bytes, 1024u);
    // Pausing only sets the recorder's flag and the status line; the state changes when the
    // InstallPaused report arrives.
    app->pause_download();
    ASSERT_TRUE(jobs->pause_flag);
    EXPECT_TRUE(jobs->pause_flag->load());
    EXPECT_EQ(status_line(*app), "正在暂停下载并保存断点进度...");
    EXPECT_TRUE(app->updater().downloading);  // until the download says it has paused
    app->handle_update_event(report(InstallPaused{0, 4, 1024, 2048, 0.5f}));
    // InstallPaused is the event that clears downloading and busy and sets paused.
    EXPECT_TRUE(app->updater().paused && !app->updater().downloading && !app->updater().busy);
    EXPECT_EQ(status_word(*app).word, app->status_texts().word_paused);

    // Finishing installs the client and checks it again in the same frame.
    qor::testing::write_text(folder.game / "QOR.exe", "x");
    qor::testing::write_text(folder.game / "Script.zpk", "x");
    jobs->started.clear();
    // Sent through the queue so that update_frame handles it together with the re-check it
    // triggers. No update address is configured, so the re-check records no job and the status
    // says so.
    app->update_sender().send(report(InstallFinished{"3.0.0"}));
    app->update_frame();
    EXPECT_TRUE(app->updater().installed);
    EXPECT_EQ(status_line(*app), "当前版本 v1.0.2 · 未配置更新地址");
    EXPECT_TRUE(jobs->started.empty());
}

TEST_F(UpdaterStateTest, BlankManifestRefusesTheDownloadWithAMessage) {
    AppFolder folder(with("", ""), false);
    auto app = make(folder);
    app->update_frame();
    app->start_full_download();
    // A blank manifest refuses the download with an error message on the account page, without
    // setting downloading or busy.
    EXPECT_EQ(app->account().page.message, "未配置 R2 客户端清单地址，请在系统设置中填写");
    EXPECT_TRUE(app->account().page.message_is_error);
    EXPECT_FALSE(app->updater().downloading || app->updater().busy);
}

// The two account replies need two frames: the registration message appears first and the
// wrong-credentials text only on the next frame. All three update reports are applied in the first
// frame, and the last Progress decides both the status line and progress 0.4. The first frame asks
// for an immediate repaint.
TEST_F(UpdaterStateTest, FrameTakesOneAccountResultButEveryUpdateReport) {
    AppFolder folder(with("", ""));
    auto app = make(folder);
    app->update_frame();
    app->account_sender().send(RegisterFinished{network::AccountReply{true, ""}});
    app->account_sender().send(PasswordChanged{network::AccountReply{false, "wrong_credentials"}});
    app->update_sender().send(Progress{step::ProbingNodes{}, 0.2f});
    app->update_sender().send(Progress{step::ProbingForClient{}, 0.4f});
    app->update_sender().send(VersionChanged{"1.0.9"});
    const RepaintRequest repaint = app->update_frame();
    EXPECT_TRUE(repaint.immediately);
    EXPECT_EQ(app->account().page.message, app->texts()[texts::Text::RegistrationSuccessful]);
    EXPECT_EQ(status_line(*app), "正在优选 Cloudflare 加速节点并获取客户端信息...");
    EXPECT_FLOAT_EQ(app->updater().progress, 0.4f);
    EXPECT_EQ(app->updater().current_version, "1.0.9");
    app->update_frame();
    EXPECT_EQ(app->account().page.message, app->texts()[texts::Text::WrongCredentials]);
    // Nothing in flight: the window may sleep until input arrives.
    EXPECT_FALSE(app->update_frame().immediately);
}


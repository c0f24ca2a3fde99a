// How updater and installer reports change the window's state, and which
// background jobs the start-up check starts.
#include <gtest/gtest.h>

#include "texts/status_texts.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_updater.hpp"

using namespace qor;
using namespace qor::app;
using namespace qor::updater;
using qor::testing::AppFolder;

namespace {

using qor::testing::RecordingUpdater;

struct UpdaterStateTest : ::testing::Test {
    std::shared_ptr<RecordingUpdater> jobs = std::make_shared<RecordingUpdater>();

    std::unique_ptr<LauncherApp> make(AppFolder& folder) {
        auto services = folder.services();
        services.updater = jobs;
        return folder.make(std::move(services));
    }

    static config::AppConfig with(std::string update_url, std::string manifest_url) {
        auto c = AppFolder::configured();
        c.update_api_url = std::move(update_url);
        c.client_manifest_url = std::move(manifest_url);
        return c;
    }
};

PatchItem patch(std::string version) { return {std::move(version), "http://127.0.0.1:1/p.zip", "", false}; }

}  // namespace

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
         "正在连接更新服务器检查版本...", 0.15f, true, status::kWordUpdating},
        {"installed, no update service", "  ", "m", true, {}, "当前版本 v1.0.2 · 未配置更新地址", 1.0f, false,
         status::kWordReady},
        {"no client, manifest", "", "http://127.0.0.1:1/m.json", false, {"install_probe http://127.0.0.1:1/m.json"},
         "未检测到游戏本体，正在优选 Cloudflare 加速节点...", 0.05f, true, status::kWordAwaitingDownload},
        {"no client, both", "http://u", "http://m", false, {"version_check http://u 1.0.2", "install_probe http://m"},
         "未检测到游戏本体，正在优选 Cloudflare 加速节点...", 0.05f, true, status::kWordAwaitingDownload},
        {"no client, no manifest", "", " ", false, {}, "未检测到游戏本体，请先在设置中配置 R2 清单地址", 0.0f, false,
         status::kWordAwaitingDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs->started.clear();
        AppFolder folder(with(c.update_url, c.manifest_url), c.installed);
        auto app = make(folder);
        app->update_frame();
        app->update_frame();  // once only
        EXPECT_EQ(jobs->started, c.started);
        EXPECT_EQ(app->updater.status_text, c.status);
        EXPECT_FLOAT_EQ(app->updater.progress, c.progress);
        EXPECT_EQ(app->updater.busy, c.busy);
        EXPECT_EQ(status_word(app->updater).word, c.word);
    }
}

TEST_F(UpdaterStateTest, CheckIsRefusedWhileBusyOrDownloading) {
    AppFolder folder(with("http://u", "http://m"));
    auto app = make(folder);
    app->update_frame();
    ASSERT_EQ(jobs->started.size(), 1u);
    app->start_update_check();  // busy
    app->updater.busy = false;
    app->updater.downloading = true;
    app->start_update_check();
    EXPECT_EQ(jobs->started.size(), 1u);
}

TEST_F(UpdaterStateTest, VersionCheckedOutcomes) {
    AppFolder folder(with("http://u", ""));
    auto app = make(folder);
    app->update_frame();
    jobs->started.clear();

    // Forced with an empty list: not forced, core files are checked instead.
    app->handle_update_event(VersionChecked{"1.0.2", "1.0.2", "  ", {}, true});
    EXPECT_FALSE(app->updater.forced_update);
    EXPECT_EQ(app->updater.status_text, "已是最新版本 v1.0.2，正在校验核心文件...");
    EXPECT_FLOAT_EQ(app->updater.progress, 0.85f);
    EXPECT_TRUE(app->updater.busy);
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"integrity_check http://u 1.0.2"}));
    EXPECT_TRUE(app->updater.notice.empty());

    app->handle_update_event(UpdateFinished{"1.0.2", "核心文件校验完成"});
    EXPECT_FALSE(app->updater.busy);
    EXPECT_FLOAT_EQ(app->updater.progress, 1.0f);

    // Optional update: offered, nothing started.
    jobs->started.clear();
    app->handle_update_event(VersionChecked{"1.0.2", "1.0.4", "Patch notes\nline 2", {patch("1.0.3"), patch("1.0.4")}, false});
    EXPECT_EQ(app->updater.status_text, "发现可选更新 v1.0.4（共 2 个增量补丁），可随时点击更新");
    EXPECT_EQ(app->updater.notice, "Patch notes\nline 2");
    EXPECT_TRUE(jobs->started.empty());
    EXPECT_EQ(status_word(app->updater).word, status::kWordUpdateAvailable);

    // Forced: the patch run starts at once.
    app->handle_update_event(VersionChecked{"1.0.2", "1.0.4", "", {patch("1.0.3"), patch("1.0.4")}, true});
    EXPECT_TRUE(app->updater.forced_update);
    EXPECT_TRUE(app->updater.busy);
    EXPECT_EQ(app->updater.status_text, "准备下载增量更新补丁...");
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"patch_run 2"}));
    EXPECT_EQ(app->updater.notice, "Patch notes\nline 2");  // a blank notice keeps the last one

    app->handle_update_event(VersionChanged{"1.0.3"});
    EXPECT_EQ(app->updater.current_version, "1.0.3");
    app->handle_update_event(UpdateFailed{"下载补丁失败"});
    EXPECT_FALSE(app->updater.busy);
    EXPECT_EQ(app->updater.last_error, "下载补丁失败");
    EXPECT_EQ(status_word(app->updater).word, status::kWordCheckFailed);
}

TEST_F(UpdaterStateTest, VersionCheckedWithoutAClientOnlyNamesTheLatestVersion) {
    AppFolder folder(with("http://u", "http://m"), false);
    auto app = make(folder);
    app->update_frame();
    const std::string status = app->updater.status_text;
    app->handle_update_event(VersionChecked{"9.9.9", "2.0.0", "hello", {patch("2.0.0")}, true});
    EXPECT_EQ(app->updater.latest_version, "2.0.0");
    EXPECT_EQ(app->updater.notice, "hello");
    EXPECT_EQ(app->updater.current_version, "1.0.2");
    EXPECT_TRUE(app->updater.pending_patches.empty());
    EXPECT_EQ(app->updater.status_text, status);
}

TEST_F(UpdaterStateTest, InstallEvents) {
    AppFolder folder(with("", "http://m"), false);
    auto app = make(folder);
    app->update_frame();

    app->handle_update_event(InstallProbed{"3.0.0", 0, 0, 4, 0, "104.16.1.1"});
    EXPECT_FLOAT_EQ(app->updater.progress, 0.0f);
    EXPECT_EQ(app->updater.latest_version, "3.0.0");
    EXPECT_EQ(app->updater.status_text, "未检测到游戏本体 · 完整包 0 B (4 个分包) · 优选节点 104.16.1.1");
    app->handle_update_event(InstallProbed{"3.0.0", 2048, 4096, 4, 2, "n"});
    EXPECT_FLOAT_EQ(app->updater.progress, 1.0f);
    EXPECT_EQ(app->updater.status_text, "检测到断点进度 (2/4 · 4 KB / 2 KB) · 优选节点 n");

    jobs->started.clear();
    app->start_full_download();
    EXPECT_TRUE(app->updater.downloading && app->updater.busy);
    EXPECT_EQ(jobs->started, (std::vector<std::string>{"full_install http://m"}));
    app->handle_update_event(InstallProgress{"下载中", "n2", 0, 1024, 0.25f});
    EXPECT_EQ(app->updater.total_bytes, 2048u);
    EXPECT_EQ(app->updater.downloaded_bytes, 1024u);
    app->pause_download();
    ASSERT_TRUE(jobs->pause_flag);
    EXPECT_TRUE(jobs->pause_flag->load());
    EXPECT_EQ(app->updater.status_text, "正在暂停下载并保存断点进度...");
    EXPECT_TRUE(app->updater.downloading);  // until the download says it has paused
    app->handle_update_event(InstallPaused{"已暂停", 0.5f});
    EXPECT_TRUE(app->updater.paused && !app->updater.downloading && !app->updater.busy);
    EXPECT_EQ(status_word(app->updater).word, status::kWordPaused);

    // Finishing installs the client and checks it again in the same frame.
    qor::testing::write_text(folder.game / "QOR.exe", "x");
    qor::testing::write_text(folder.game / "Script.zpk", "x");
    jobs->started.clear();
    app->update_sender().send(InstallFinished{"3.0.0"});
    app->update_frame();
    EXPECT_TRUE(app->updater.installed);
    EXPECT_EQ(app->updater.status_text, "当前版本 v1.0.2 · 未配置更新地址");
    EXPECT_TRUE(jobs->started.empty());
}

TEST_F(UpdaterStateTest, BlankManifestRefusesTheDownloadWithAMessage) {
    AppFolder folder(with("", ""), false);
    auto app = make(folder);
    app->update_frame();
    app->start_full_download();
    EXPECT_EQ(app->page.message, "未配置 R2 客户端清单地址，请在系统设置中填写");
    EXPECT_TRUE(app->page.message_is_error);
    EXPECT_FALSE(app->updater.downloading || app->updater.busy);
}

TEST_F(UpdaterStateTest, FrameTakesOneAccountResultButEveryUpdateReport) {
    AppFolder folder(with("", ""));
    auto app = make(folder);
    app->update_frame();
    app->account_sender().send(RegisterFinished{network::AccountReply{true, ""}});
    app->account_sender().send(PasswordChanged{network::AccountReply{false, "wrong_credentials"}});
    app->update_sender().send(Progress{"a", 0.2f});
    app->update_sender().send(Progress{"b", 0.4f});
    app->update_sender().send(VersionChanged{"1.0.9"});
    const RepaintRequest repaint = app->update_frame();
    EXPECT_TRUE(repaint.immediately);
    EXPECT_EQ(app->page.message, "Registration successful. Please log in.");
    EXPECT_EQ(app->updater.status_text, "b");
    EXPECT_FLOAT_EQ(app->updater.progress, 0.4f);
    EXPECT_EQ(app->updater.current_version, "1.0.9");
    app->update_frame();
    EXPECT_EQ(app->page.message, "Incorrect username or password.");
    // Nothing in flight: the window may sleep until input arrives.
    EXPECT_FALSE(app->update_frame().immediately);
}

// Applying a report is a pure step: the state before and the report give the
// state after and the follow-up, with nothing started behind the test's back.
TEST(UpdaterViewEvents, EachReportChangesTheStateAndNamesItsFollowUp) {
    using Kind = FollowUp::Kind;
    UpdaterView checking;
    checking.installed = true;
    checking.busy = true;
    checking.current_version = "1.0.2";
    checking.notice = "old notice";
    checking.progress = 0.15f;
    checking.status_text = "正在连接更新服务器检查版本...";
    UpdaterView no_client;
    no_client.busy = true;
    no_client.status_text = "probing";
    UpdaterView downloading = no_client;
    downloading.downloading = true;
    downloading.total_bytes = 4096;
    UpdaterView failed = checking;
    failed.busy = false;
    failed.last_error = "earlier failure";

    const auto with = [](UpdaterView v, auto change) {
        change(v);
        return v;
    };
    struct Case {
        std::string name;
        UpdaterView before;
        UpdateEvent event;
        UpdaterView after;
        FollowUp follow_up;
    } cases[] = {
        {"up to date: verify the core files, still busy", checking,
         VersionChecked{"1.0.3", "1.0.3", "  ", {}, false},
         with(checking, [](UpdaterView& v) {
             v.current_version = "1.0.3";
             v.latest_version = "1.0.3";
             v.status_text = "已是最新版本 v1.0.3，正在校验核心文件...";
             v.progress = 0.85f;
         }),
         {Kind::StartIntegrityCheck, "1.0.3"}},
        {"forced flag without patches is no forced update", checking,
         VersionChecked{"1.0.2", "1.0.2", "", {}, true},
         with(checking, [](UpdaterView& v) {
             v.latest_version = "1.0.2";
             v.status_text = "已是最新版本 v1.0.2，正在校验核心文件...";
             v.progress = 0.85f;
         }),
         {Kind::StartIntegrityCheck, "1.0.2"}},
        {"optional update: offered, idle", checking,
         VersionChecked{"1.0.2", "1.0.4", "notes", {patch("1.0.3"), patch("1.0.4")}, false},
         with(checking, [](UpdaterView& v) {
             v.latest_version = "1.0.4";
             v.notice = "notes";
             v.pending_patches = {patch("1.0.3"), patch("1.0.4")};
             v.busy = false;
             v.progress = 0;
             v.status_text = "发现可选更新 v1.0.4（共 2 个增量补丁），可随时点击更新";
         }),
         {}},
        {"forced update: the patch run starts", checking,
         VersionChecked{"1.0.2", "1.0.3", "", {patch("1.0.3")}, true},
         with(checking, [](UpdaterView& v) {
             v.latest_version = "1.0.3";
             v.pending_patches = {patch("1.0.3")};
             v.forced_update = true;
             v.busy = false;
             v.progress = 0;
             v.status_text = "发现新版本 v1.0.3（共 1 个增量补丁），正在自动更新...";
         }),
         {Kind::StartPatchRun, ""}},
        {"no client: only the latest version and the notice", no_client,
         VersionChecked{"9", "2.0.0", "hello", {patch("2.0.0")}, true},
         with(no_client, [](UpdaterView& v) {
             v.latest_version = "2.0.0";
             v.notice = "hello";
         }),
         {}},
        {"progress is clamped", checking, Progress{"正在下载", 1.7f},
         with(checking, [](UpdaterView& v) {
             v.status_text = "正在下载";
             v.progress = 1;
         }),
         {}},
        {"a patch applied", checking, VersionChanged{"1.0.3"},
         with(checking, [](UpdaterView& v) { v.current_version = "1.0.3"; }), {}},
        {"finished clears the error and the patches", with(failed, [](UpdaterView& v) { v.pending_patches = {patch("1.0.3")}; v.forced_update = true; }),
         UpdateFinished{"1.0.3", "done"},
         with(failed, [](UpdaterView& v) {
             v.current_version = "1.0.3";
             v.last_error.reset();
             v.progress = 1;
             v.status_text = "done";
         }),
         {}},
        {"probe with nothing on disk", no_client, InstallProbed{"3.0.0", 0, 0, 4, 0, "n"},
         with(no_client, [](UpdaterView& v) {
             v.busy = false;
             v.target_version = "3.0.0";
             v.latest_version = "3.0.0";
             v.node_text = "n";
             v.status_text = "未检测到游戏本体 · 完整包 0 B (4 个分包) · 优选节点 n";
         }),
         {}},
        {"probe with more on disk than the total fills the bar", no_client, InstallProbed{"3.0.0", 2048, 4096, 4, 2, "n"},
         with(no_client, [](UpdaterView& v) {
             v.busy = false;
             v.target_version = "3.0.0";
             v.latest_version = "3.0.0";
             v.total_bytes = 2048;
             v.downloaded_bytes = 4096;
             v.node_text = "n";
             v.progress = 1;
             v.status_text = "检测到断点进度 (2/4 · 4 KB / 2 KB) · 优选节点 n";
         }),
         {}},
        {"install progress with no total keeps the stored one", downloading, InstallProgress{"下载中", "n2", 0, 1024, 0.25f},
         with(downloading, [](UpdaterView& v) {
             v.status_text = "下载中";
             v.node_text = "n2";
             v.downloaded_bytes = 1024;
             v.progress = 0.25f;
         }),
         {}},
        {"paused", downloading, InstallPaused{"已暂停", 0.5f},
         with(downloading, [](UpdaterView& v) {
             v.downloading = false;
             v.busy = false;
             v.paused = true;
             v.status_text = "已暂停";
             v.progress = 0.5f;
         }),
         {}},
        {"installed: reload the pictures and check again", downloading, InstallFinished{"3.0.0"},
         with(downloading, [](UpdaterView& v) {
             v.downloading = false;
             v.busy = false;
             v.installed = true;
             v.current_version = "3.0.0";
             v.progress = 1;
             v.status_text = "游戏本体安装完成 (v3.0.0)，正在加载资源与校验...";
         }),
         {Kind::ReloadAndRecheck, ""}},
        {"failure keeps the status line", downloading, UpdateFailed{"boom"},
         with(downloading, [](UpdaterView& v) {
             v.downloading = false;
             v.busy = false;
             v.last_error = "boom";
         }),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterView state = c.before;
        const FollowUp follow_up = apply_update_event(state, c.event);
        EXPECT_EQ(state, c.after);
        EXPECT_EQ(follow_up, c.follow_up);
    }
}

// How updater and installer reports change the window's state, and which
// background jobs the start-up check starts.
#include <gtest/gtest.h>

#include "app/status_texts.hpp"
#include "support/app_fixture.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;

namespace {

// Remembers which jobs the window started, with their inputs; runs nothing.
struct RecordingUpdater : UpdaterTasks {
    // Each start_* override appends one line naming its job and a few of its inputs, so a test
    // checks the whole order of started jobs with one vector comparison; nothing is run and no
    // event is sent back.
    std::vector<std::string> started;

    void start_version_check(runtime::TaskRuntime&, std::string url, std::string initial, std::filesystem::path,
                             UpdateSender) override {
        started.push_back("version_check " + url + " " + initial);
    }
    void start_integrity_check(runtime::TaskRuntime&, std::string url, std::filesystem::path, std::string version,
                               UpdateSender) override {
        started.push_back("integrity_check " + url + " " + version);
    }
    void start_patch_run(runtime::TaskRuntime&, std::string, std::string, std::vector<std::string>,
                         std::vector<updater::PatchItem> patches, std::filesystem::path, UpdateSender) override {
        // Only the number of patches is recorded, so a test sees how many were handed over but not
        // which ones.
        started.push_back("patch_run " + std::to_string(patches.size()));
    }
    void start_install_probe(runtime::TaskRuntime&, std::string manifest, std::vector<std::string>,
                             std::filesystem::path, UpdateSender) override {
        started.push_back("install_probe " + manifest);
    }
    void start_full_install(runtime::TaskRuntime&, std::string manifest, std::vector<std::string>,
                            std::filesystem::path, std::shared_ptr<std::atomic<bool>>, UpdateSender) override {
        // The pause flag handed to the job is not kept here; the tests read it through the app's
        // own pause_flag.
        started.push_back("full_install " + manifest);
    }
};

struct UpdaterStateTest : ::testing::Test {
    // One recorder per test, shared with every app that make() builds, so each job the window
    // starts shows up in started.
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();

    // Puts the recorder in place of the folder's default updater before the app is built; without
    // it the build's default updater is used, as the last test shows.
    std::unique_ptr<LauncherApp> make(AppFolder& folder) {
        auto services = folder.services();
        services.updater = updater;
        return folder.make(std::move(services));
    }

    // Starts from the folder's configured settings and changes only the two addresses, so each
    // case differs from the default only in where updates and the client manifest come from.
    static config::AppConfig with(std::string update_url, std::string manifest_url) {
        auto c = AppFolder::configured();
        c.update_api_url = std::move(update_url);
        c.client_manifest_url = std::move(manifest_url);
        return c;
    }
};

// Only the version varies between patches; the fixed address is never fetched, because the
// recorder runs nothing.
updater::PatchItem patch(std::string version) { return {std::move(version), "http://127.0.0.1:1/p.zip", "", false}; }

}  // namespace

TEST_F(UpdaterStateTest, StartUpCheckChoosesItsJobFromTheFolderAndAddresses) {
    // Blank addresses such as "  " or " " count as empty: the second case starts no version check
    // and the fifth starts no probe. With no client and both addresses, both jobs start, version
    // check first.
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
        // Cleared so that each case sees only the jobs its own app started.
        updater->started.clear();
        AppFolder folder(with(c.update_url, c.manifest_url), c.installed);
        auto app = make(folder);
        // The start-up check runs on the first frame; the second frame must not start it again,
        // which the equality on started would catch.
        app->update_frame();
        app->update_frame();  // once only
        EXPECT_EQ(updater->started, c.started);
        EXPECT_EQ(app->status_text, c.status);
        EXPECT_FLOAT_EQ(app->progress, c.progress);
        EXPECT_EQ(app->busy, c.busy);
        EXPECT_EQ(status_word(*app).word, c.word);
    }
}

// The first frame starts the version check and leaves the app busy; a manual check is then tried
// once while busy and once while downloading, and neither adds a job.
TEST_F(UpdaterStateTest, CheckIsRefusedWhileBusyOrDownloading) {
    AppFolder folder(with("http://u", "http://m"));
    auto app = make(folder);
    app->update_frame();
    ASSERT_EQ(updater->started.size(), 1u);
    app->start_update_check();  // busy
    app->busy = false;
    app->downloading = true;
    app->start_update_check();
    EXPECT_EQ(updater->started.size(), 1u);
}

TEST_F(UpdaterStateTest, VersionCheckedOutcomes) {
    AppFolder folder(with("http://u", ""));
    auto app = make(folder);
    app->update_frame();
    // Cleared so that only the jobs started by the events below are compared.
    updater->started.clear();

    // Forced with an empty list: not forced, core files are checked instead.
    app->apply_update_event(VersionChecked{"1.0.2", "1.0.2", "  ", {}, true});
    EXPECT_FALSE(app->forced_update);
    EXPECT_EQ(app->status_text, "已是最新版本 v1.0.2，正在校验核心文件...");
    EXPECT_FLOAT_EQ(app->progress, 0.85f);
    EXPECT_TRUE(app->busy);
    // The integrity check is given the update address and the version from the event, which here
    // equals the current one.
    EXPECT_EQ(updater->started, (std::vector<std::string>{"integrity_check http://u 1.0.2"}));
    EXPECT_TRUE(app->notice.empty());

    // UpdateFinished clears busy and fills the bar.
    app->apply_update_event(UpdateFinished{"1.0.2", "核心文件校验完成"});
    EXPECT_FALSE(app->busy);
    EXPECT_FLOAT_EQ(app->progress, 1.0f);

    // Optional update: offered, nothing started.
    updater->started.clear();
    // Two patches are counted in the status text; because this one is not forced, no job starts
    // until the player asks, and the notes become the notice.
    app->apply_update_event(VersionChecked{"1.0.2", "1.0.4", "Patch notes\nline 2", {patch("1.0.3"), patch("1.0.4")}, false});
    EXPECT_EQ(app->status_text, "发现可选更新 v1.0.4（共 2 个增量补丁），可随时点击更新");
    EXPECT_EQ(app->notice, "Patch notes\nline 2");
    EXPECT_TRUE(updater->started.empty());
    EXPECT_EQ(status_word(*app).word, status::kWordUpdateAvailable);

    // Forced: the patch run starts at once.
    app->apply_update_event(VersionChecked{"1.0.2", "1.0.4", "", {patch("1.0.3"), patch("1.0.4")}, true});
    EXPECT_TRUE(app->forced_update);
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(app->status_text, "准备下载增量更新补丁...");
    EXPECT_EQ(updater->started, (std::vector<std::string>{"patch_run 2"}));
    EXPECT_EQ(app->notice, "Patch notes\nline 2");  // a blank notice keeps the last one

    // VersionChanged replaces the current version on its own; UpdateFailed then clears busy and
    // stores its text in last_error, which status_word shows as a failed check.
    app->apply_update_event(VersionChanged{"1.0.3"});
    EXPECT_EQ(app->current_version, "1.0.3");
    app->apply_update_event(UpdateFailed{"下载补丁失败"});
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->last_error, "下载补丁失败");
    EXPECT_EQ(status_word(*app).word, status::kWordCheckFailed);
}

// With no client installed, even a forced check only records the latest version and the notice:
// the current version, the pending patches and the status text stay as the first frame left them.
TEST_F(UpdaterStateTest, VersionCheckedWithoutAClientOnlyNamesTheLatestVersion) {
    AppFolder folder(with("http://u", "http://m"), false);
    auto app = make(folder);
    app->update_frame();
    const std::string status = app->status_text;
    app->apply_update_event(VersionChecked{"9.9.9", "2.0.0", "hello", {patch("2.0.0")}, true});
    EXPECT_EQ(app->latest_version, "2.0.0");
    EXPECT_EQ(app->notice, "hello");
    EXPECT_EQ(app->current_version, "1.0.2");
    EXPECT_TRUE(app->pending_patches.empty());
    EXPECT_EQ(app->status_text, status);
}

TEST_F(UpdaterStateTest, InstallEvents) {
    AppFolder folder(with("", "http://m"), false);
    auto app = make(folder);
    app->update_frame();

    // A probe whose byte counts are zero gives the fresh-install wording, with the part count and
    // the chosen node, and leaves the bar at zero.
    app->apply_update_event(InstallProbed{"3.0.0", 0, 0, 4, 0, "104.16.1.1"});
    EXPECT_FLOAT_EQ(app->progress, 0.0f);
    EXPECT_EQ(app->latest_version, "3.0.0");
    EXPECT_EQ(app->status_text, "未检测到游戏本体 · 完整包 0 B (4 个分包) · 优选节点 104.16.1.1");
    // A probe with parts already done switches to the resume wording, showing parts done out of
    // the total, and sets the bar to full.
    app->apply_update_event(InstallProbed{"3.0.0", 2048, 4096, 4, 2, "n"});
    EXPECT_FLOAT_EQ(app->progress, 1.0f);
    EXPECT_EQ(app->status_text, "检测到断点进度 (2/4 · 4 KB / 2 KB) · 优选节点 n");

    updater->started.clear();
    app->start_full_download();
    EXPECT_TRUE(app->downloading && app->busy);
    EXPECT_EQ(updater->started, (std::vector<std::string>{"full_install http://m"}));
    app->apply_update_event(InstallProgress{"下载中", "n2", 0, 1024, 0.25f});
    // Together with the earlier probe, this report leaves 2048 bytes as the total and 1024 as
    // downloaded.
    EXPECT_EQ(app->total_bytes, 2048u);
    EXPECT_EQ(app->downloaded_bytes, 1024u);
    // Pausing only raises the shared flag and changes the status; downloading stays true until the
    // job answers with InstallPaused.
    app->pause_download();
    EXPECT_TRUE(app->pause_flag->load());
    EXPECT_EQ(app->status_text, "正在暂停下载并保存断点进度...");
    EXPECT_TRUE(app->downloading);  // until the download says it has paused
    app->apply_update_event(InstallPaused{"已暂停", 0.5f});
    EXPECT_TRUE(app->paused && !app->downloading && !app->busy);
    EXPECT_EQ(status_word(*app).word, status::kWordPaused);

    // Finishing installs the client and checks it again in the same frame.
    qor::testing::write_text(folder.game / "QOR.exe", "x");
    qor::testing::write_text(folder.game / "Script.zpk", "x");
    updater->started.clear();
    // Sent through the channel rather than applied directly, so that update_frame handles it. With
    // no update address configured, the re-check starts no job and shows the no-address status.
    app->update_tx.send(InstallFinished{"3.0.0"});
    app->update_frame();
    EXPECT_TRUE(app->installed);
    EXPECT_EQ(app->status_text, "当前版本 v1.0.2 · 未配置更新地址");
    EXPECT_TRUE(updater->started.empty());
}

TEST_F(UpdaterStateTest, BlankManifestRefusesTheDownloadWithAMessage) {
    // Both addresses are empty, so the start-up check starts nothing and the download button has
    // no manifest to use.
    AppFolder folder(with("", ""), false);
    auto app = make(folder);
    app->update_frame();
    app->start_full_download();
    EXPECT_EQ(app->message, "未配置 R2 客户端清单地址，请在系统设置中填写");
    EXPECT_TRUE(app->message_is_error);
    EXPECT_FALSE(app->downloading || app->busy);
}

// Both account results are queued, but a frame handles only one of them; all three update reports
// are handled in the same frame, and the last Progress sets the status and the bar.
TEST_F(UpdaterStateTest, FrameTakesOneAccountResultButEveryUpdateReport) {
    AppFolder folder(with("", ""));
    auto app = make(folder);
    app->update_frame();
    app->account_tx.send(RegisterFinished{network::AccountReply{true, ""}});
    app->account_tx.send(PasswordChanged{network::AccountReply{false, "wrong_credentials"}});
    app->update_tx.send(Progress{"a", 0.2f});
    app->update_tx.send(Progress{"b", 0.4f});
    app->update_tx.send(VersionChanged{"1.0.9"});
    const RepaintRequest repaint = app->update_frame();
    // Handling events asks for another frame at once, so the second account result is picked up
    // without waiting for input.
    EXPECT_TRUE(repaint.immediately);
    EXPECT_EQ(app->message, "Registration successful. Please log in.");
    EXPECT_EQ(app->status_text, "b");
    EXPECT_FLOAT_EQ(app->progress, 0.4f);
    EXPECT_EQ(app->current_version, "1.0.9");
    // The next frame takes the queued password result, and its reply code is shown as a sentence
    // in message.
    app->update_frame();
    EXPECT_EQ(app->message, "Incorrect username or password.");
    // Nothing in flight: the window may sleep until input arrives.
    EXPECT_FALSE(app->update_frame().immediately);
}

// No recorder is put in, so the build's default updater is used; instead of checking, it leaves
// its fixed message in last_error, and the app is not left busy.
TEST_F(UpdaterStateTest, UnavailableUpdaterSaysSoInsteadOfChecking) {
    AppFolder folder(with("http://u", ""));
    auto services = folder.services();  // the default updater of this build
    auto app = folder.make(std::move(services));
    app->update_frame();
    app->update_frame();
    EXPECT_FALSE(app->busy);
    EXPECT_EQ(app->last_error, UnavailableUpdater::kMessage);
}

// The updater's and installer's buttons clicked through the real screens in
// every state they appear in: which job each starts and what the player sees.
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "support/launcher_app_seam.hpp"
#include "support/headless_ui.hpp"
#include "support/recording_updater.hpp"
#include "support/update_events.hpp"
#include "app/render/view_model.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;
using qor::testing::HeadlessUi;
using qor::testing::patch_item;
using qor::testing::RecordingUpdater;
using qor::testing::LauncherAppSeam;

namespace {

// Builds a launcher over a temporary folder with RecordingUpdater in place of the updater service,
// so a click's jobs are recorded as strings instead of run, plus a headless UI to draw and click
// the real screens.
struct ButtonWorld {
    AppFolder folder;
    std::shared_ptr<RecordingUpdater> jobs = std::make_shared<RecordingUpdater>();
    std::unique_ptr<LauncherApp> app;
    HeadlessUi ui;

    // `installed` goes to AppFolder and decides whether the folder holds a client, which picks the
    // installed or the install-only screens.
    explicit ButtonWorld(bool installed) : folder(config(), installed) {
        auto services = folder.services();
        services.updater = jobs;
        app = folder.make(std::move(services));
        // The first frame runs the start-up check, which itself records a job. Clearing `started`
        // afterwards leaves only the jobs that each test's clicks cause.
        app->update_frame();  // the start-up check
        jobs->started.clear();
        app->login_fields().username = "hero";
        app->login_fields().password = "pw";
    }
    static config::AppConfig config() {
        auto c = AppFolder::configured();
        c.language = texts::Language::ZhCn;  // the launcher's original wording
        c.update_api_url = "http://127.0.0.1:1/gm";
        c.client_manifest_url = "http://127.0.0.1:1/client/manifest.json";
        return c;
    }
    // A frame is drawn first, so state changed through the seam since the last frame is on screen
    // before the label is looked up.
    bool shown(const std::string& label) {
        ui.frame(*app);
        return ui.widgets().find(label) != nullptr;
    }
};

}  // namespace

// Each case first clears busy, which the start-up check left set, and then applies its own updater
// state through the seam. It checks which labels are on screen and which are not, clicks one of
// them, and then checks the recorded jobs, the cleared page note, the status line and the cleared
// last_error. Finally it calls all three start methods directly: while the new run is going on,
// none of them may record another job. For the no-client case with 3u << 30 = 3221225472 bytes,
// the label shows 3.00 GB, which is 3 × 1024³.
TEST(UpdaterButtons, EachStateOffersItsButtonsAndTheyStartTheirJobs) {
    struct Case {
        std::string name;
        bool installed;
        std::function<void(updater::UpdaterState&)> state;
        std::string button;               // clicked through the screen
        std::vector<std::string> others;  // also shown
        std::vector<std::string> absent;  // not shown
        std::vector<std::string> started;
        // The status line expected right after the click, read through view_model's status_line.
        std::string status_after;
    } cases[] = {
        {"forced update: the big button updates now", true,
         [](updater::UpdaterState& v) {
             // One pending patch gives "patch_run 1", and the two patches of the next case give
             // "patch_run 2": the count follows pending_patches.
             v.pending_patches = {patch_item("1.1.0")};
             v.forced_update = true;
             v.latest_version = "1.1.0";
         },
         "立 即 更 新 (v1.1.0)", {"检查更新"}, {"开 始 游 戏", "下载可选更新 (v1.1.0)"}, {"patch_run 1"}, "准备下载增量更新补丁..."},
        {"optional update: the button under it", true,
         [](updater::UpdaterState& v) {
             // The label names latest_version, 1.2.0, not the first pending patch.
             v.pending_patches = {patch_item("1.1.0"), patch_item("1.2.0")};
             v.latest_version = "1.2.0";
         },
         "下载可选更新 (v1.2.0)", {"开 始 游 戏"}, {"重试下载补丁"}, {"patch_run 2"}, "准备下载增量更新补丁..."},
        {"a failed forced update offers a retry", true,
         [](updater::UpdaterState& v) {
             v.pending_patches = {patch_item("1.1.0")};
             v.forced_update = true;
             v.latest_version = "1.1.0";
             // Even with a failure recorded, a forced update still shows its update-now button
             // next to the retry button.
             v.last_error = updater::failure::ManifestEmpty{};
         },
         "重试下载补丁", {"立 即 更 新 (v1.1.0)"}, {"下载可选更新 (v1.1.0)"}, {"patch_run 1"}, "准备下载增量更新补丁..."},
        {"a failed optional update offers only the optional update again", true,
         [](updater::UpdaterState& v) {
             v.pending_patches = {patch_item("1.1.0")};
             v.latest_version = "1.1.0";
             // Without forced_update, the same failure brings back only the optional-download
             // button; neither retry nor re-check is offered.
             v.last_error = updater::failure::ManifestEmpty{};
         },
         "下载可选更新 (v1.1.0)", {}, {"重试下载补丁", "重新检查更新与完整性"}, {"patch_run 1"}, "准备下载增量更新补丁..."},
        {"a failed check without patches offers a re-check", true, [](updater::UpdaterState& v) { v.last_error = updater::failure::CoreFiles{updater::failure::CoreFileMismatch{"QOR.exe"}}; },
         "重新检查更新与完整性", {"开 始 游 戏"}, {}, {"version_check http://127.0.0.1:1/gm 1.0.2"},
         "正在连接更新服务器检查版本..."},
        {"an expired version record: the installed client stays playable", true,
         [](updater::UpdaterState& v) {
             // A refused, expired signature on the version record leads to a re-check, and the
             // play button stays because the installed client is left alone.
             v.last_error = updater::failure::UpdateSignature{
                 {"version", updater::failure::SignatureRefused::Reason::Expired, "2031-04-05"}};
         },
         "重新检查更新与完整性", {"开 始 游 戏"}, {}, {"version_check http://127.0.0.1:1/gm 1.0.2"},
         "正在连接更新服务器检查版本..."},
        {"the title bar checks again", true, [](updater::UpdaterState&) {}, "检查更新", {"开 始 游 戏"}, {"重新检查更新与完整性"},
         {"version_check http://127.0.0.1:1/gm 1.0.2"}, "正在连接更新服务器检查版本..."},
        {"no client, nothing known: download", false, [](updater::UpdaterState&) {}, "一 键 下 载 游 戏 本 体", {}, {"开 始 游 戏"},
         {"full_install http://127.0.0.1:1/client/manifest.json"}, "正在优选 Cloudflare 国内节点并准备下载游戏本体..."},
        {"no client, size known", false, [](updater::UpdaterState& v) { v.total_bytes = 3u << 30; }, "一 键 下 载 本 体 (3.00 GB)", {},
         {}, {"full_install http://127.0.0.1:1/client/manifest.json"}, "正在优选 Cloudflare 国内节点并准备下载游戏本体..."},
        {"paused: continue", false,
         [](updater::UpdaterState& v) {
             v.paused = true;
             v.downloaded_bytes = 1024;
             v.total_bytes = 4096;
         },
         "继 续 下 载 游 戏 本 体", {}, {}, {"full_install http://127.0.0.1:1/client/manifest.json"},
         "正在优选 Cloudflare 国内节点并准备下载游戏本体..."},
        {"a failed download: re-select routes", false,
         [](updater::UpdaterState& v) {
             // Some bytes downloaded plus a package failure offer both a re-select-routes button
             // and a plain continue, and both start the same full_install.
             v.downloaded_bytes = 1024;
             v.last_error = updater::failure::PackageFailed{"001", updater::failure::UnknownNetworkError{}};
         },
         "重新优选节点并继续下载", {"继 续 下 载 游 戏 本 体"}, {}, {"full_install http://127.0.0.1:1/client/manifest.json"},
         "正在优选 Cloudflare 国内节点并准备下载游戏本体..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonWorld world(c.installed);
        // The start-up check leaves the updater busy; clearing it makes the case's buttons
        // clickable.
        LauncherAppSeam::updater(*world.app).busy = false;
        c.state(LauncherAppSeam::updater(*world.app));
        for (const auto& label : c.others) EXPECT_TRUE(world.shown(label)) << label;
        for (const auto& label : c.absent) EXPECT_FALSE(world.shown(label)) << label;
        // Everything below depends on the button being on screen, so a missing button stops the
        // case here.
        ASSERT_TRUE(world.shown(c.button)) << c.button;
        // The note of an earlier sign-in goes with the new work.
        LauncherAppSeam::show_message(*world.app, std::string(texts::kSimplifiedChinese[texts::Text::LoginSuccessful]), false);
        world.ui.click(*world.app, c.button);
        EXPECT_EQ(world.jobs->started, c.started);
        EXPECT_FALSE(world.app->account().page.message) << *world.app->account().page.message;
        EXPECT_EQ(status_line(*world.app), c.status_after);
        // Starting a job drops the last failure, so a retry does not keep showing the old error.
        EXPECT_FALSE(world.app->updater().last_error.has_value());
        // A second click while the run starts changes nothing.
        world.app->start_patch_run();
        world.app->start_full_download();
        world.app->start_update_check();
        // The three direct calls record nothing, whichever kind of run the click started.
        EXPECT_EQ(world.jobs->started, c.started);
    }
}

// While busy, the check-for-updates button is hidden and the big button shows a disabled
// in-progress label. That label is the client-update one when installed and the node-probing one
// otherwise. Clicking it records no job.
TEST(UpdaterButtons, BusyStatesOfferNothingToClick) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "checking" : "probing");
        ButtonWorld world(installed);
        LauncherAppSeam::updater(*world.app).busy = true;
        EXPECT_FALSE(world.shown("检查更新")) << "hidden while busy";
        const std::string label = installed ? "正 在 更 新 客 户 端 . . ." : "正 在 优 选 加 速 节 点 . . .";
        ASSERT_TRUE(world.shown(label));
        EXPECT_FALSE(world.ui.widget(label).enabled);
        world.ui.click(*world.app, label);
        EXPECT_TRUE(world.jobs->started.empty());
    }
}

// Starting the full download hands the recorder a pause flag, which starts out false. Clicking
// pause sets it and changes the status line at once, but the pause button stays until an
// InstallPaused report comes through the update queue and a UI step processes it.
TEST(UpdaterButtons, PauseShowsAtOnceAndTheButtonWaitsForTheDownloadToStop) {
    ButtonWorld world(false);
    LauncherAppSeam::updater(*world.app).busy = false;
    world.ui.click(*world.app, "一 键 下 载 游 戏 本 体");
    ASSERT_TRUE(world.jobs->pause_flag);
    EXPECT_FALSE(world.jobs->pause_flag->load());
    ASSERT_TRUE(world.shown("暂 停 下 载 本 体"));
    // A progress report moves the run on before pause is clicked; the pause button stays available
    // through it.
    world.app->update_sender().send(updater::InstallProgress{updater::step::ProbingNodes{}, std::nullopt, 4096, 1024, 0.25f});
    world.ui.step(*world.app);
    world.ui.click(*world.app, "暂 停 下 载 本 体");
    EXPECT_TRUE(world.jobs->pause_flag->load());
    EXPECT_EQ(status_line(*world.app), "正在暂停下载并保存断点进度...");
    EXPECT_TRUE(world.shown("暂 停 下 载 本 体")) << "until the download reports that it paused";

    // `report` wraps the event for the queue, and ui.step is what drains the queue into the app's
    // state.
    world.app->update_sender().send(qor::testing::report(updater::InstallPaused{1, 4, 1024, 4096, 0.25f}));
    world.ui.step(*world.app);
    EXPECT_TRUE(world.shown("继 续 下 载 游 戏 本 体"));
    EXPECT_EQ(status_word(*world.app).word, "已暂停下载");
    // Resuming clears the pause flag for the new run.
    world.ui.click(*world.app, "继 续 下 载 游 戏 本 体");
    EXPECT_FALSE(world.jobs->pause_flag->load());
}

// After a recorded core-file mismatch, the re-check click records a version_check. A
// VersionChecked report with nothing newer then makes the app record a repair of the manifest at
// 1.0.2 with a fresh pause flag. While it runs, the play button is hidden and a pause-repair
// button is shown.
TEST(UpdaterButtons, ARepairPausesFromTheBigButtonAndResumesFromTheLineUnderIt) {
    ButtonWorld world(true);
    LauncherAppSeam::updater(*world.app).busy = false;
    LauncherAppSeam::updater(*world.app).last_error = updater::failure::CoreFiles{updater::failure::CoreFileMismatch{"QOR.exe"}};
    world.ui.click(*world.app, "重新检查更新与完整性");
    world.app->update_sender().send(qor::testing::report(updater::VersionChecked{"1.0.2", "1.0.2", "", {}, false}));
    world.ui.step(*world.app);
    ASSERT_EQ(world.jobs->started.back(), "repair http://127.0.0.1:1/client/manifest.json 1.0.2");
    ASSERT_TRUE(world.jobs->pause_flag);
    EXPECT_FALSE(world.jobs->pause_flag->load());
    EXPECT_FALSE(world.shown("开 始 游 戏"));
    world.ui.click(*world.app, "暂 停 修 复");
    EXPECT_TRUE(world.jobs->pause_flag->load());
    EXPECT_EQ(status_line(*world.app), "正在暂停修复...");

    // RepairPaused{1, 2} puts its counts into the status line as 1/2 and takes the pause button
    // away.
    world.app->update_sender().send(qor::testing::report(updater::RepairPaused{1, 2}));
    world.ui.step(*world.app);
    EXPECT_EQ(status_line(*world.app), "修复已暂停：已修复 1/2 个文件 · 继续时只下载仍损坏的文件");
    EXPECT_EQ(status_word(*world.app).word, "已暂停修复");
    EXPECT_FALSE(world.shown("暂 停 修 复"));
    // Going on checks the version again and then repairs, with a fresh flag.
    world.jobs->started.clear();
    // Continuing does not go straight to repair: it records a version_check first, and the repair
    // only follows the next VersionChecked report. Both jobs show up in order.
    world.ui.click(*world.app, "继续修复客户端");
    world.app->update_sender().send(qor::testing::report(updater::VersionChecked{"1.0.2", "1.0.2", "", {}, false}));
    world.ui.step(*world.app);
    EXPECT_EQ(world.jobs->started, (std::vector<std::string>{"version_check http://127.0.0.1:1/gm 1.0.2",
                                                             "repair http://127.0.0.1:1/client/manifest.json 1.0.2"}));
    EXPECT_FALSE(world.jobs->pause_flag->load());
}

// "登录成功，正在启动游戏…" describes a sign-in that is over: it does not stay
// up through the checks and repairs that follow. An error stays until the
// player leaves the page.
TEST(UpdaterButtons, TheNoteOfAFinishedSignInGivesWayToLaterChecksAndRepairs) {
    // The note is taken from the same text table the app uses, so the comparison matches its
    // wording exactly.
    const std::string launching(texts::kSimplifiedChinese[texts::Text::LoginSuccessful]);
    ButtonWorld world(true);
    LauncherAppSeam::updater(*world.app).busy = false;
    LauncherAppSeam::updater(*world.app).last_error = updater::failure::CoreFiles{updater::failure::CoreFileMismatch{"QOR.exe"}};
    world.ui.click(*world.app, "重新检查更新与完整性");
    // The sign-in finished while the check ran; the check goes on to repair.
    LauncherAppSeam::show_message(*world.app, launching, false);
    world.app->update_sender().send(qor::testing::report(updater::VersionChecked{"1.0.2", "1.0.2", "", {}, false}));
    world.ui.step(*world.app);
    ASSERT_EQ(world.jobs->started.back(), "repair http://127.0.0.1:1/client/manifest.json 1.0.2");
    EXPECT_FALSE(world.app->account().page.message);

    world.app->update_sender().send(qor::testing::report(updater::RepairPaused{1, 2}));
    world.ui.step(*world.app);
    const std::string refused = "用户名或密码错误";
    // Passing true marks this message as an error, and unlike the sign-in note it survives the
    // check started below.
    LauncherAppSeam::show_message(*world.app, refused, true);
    world.ui.click(*world.app, "检查更新");
    ASSERT_EQ(world.jobs->started.back(), "version_check http://127.0.0.1:1/gm 1.0.2");
    EXPECT_EQ(world.app->account().page.message, refused);
}

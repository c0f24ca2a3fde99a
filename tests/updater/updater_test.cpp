// The updater object: what a request starts, the follow-ups it runs itself,
// the news it tells its front end in order, and a stop that ends a run with
// nothing more started.
#include <gtest/gtest.h>

#include "runtime/task_runtime.hpp"
#include "support/recording_jobs.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/updater.hpp"

using namespace qor;
using namespace qor::updater;
using qor::testing::patch_item;
using qor::testing::report;

namespace {

// Each test builds its own world, so every run starts with no recorded jobs and no news. The
// members are constructed in declaration order, so rt, jobs and news exist before updater's
// constructor receives them and before on_news can push into news.
struct UpdaterWorld {
    qor::testing::TempDir game;
    // The result of create is dereferenced without a check, so the world assumes the runtime is
    // always created.
    std::unique_ptr<runtime::TaskRuntime> rt = *runtime::TaskRuntime::create(1);
    std::shared_ptr<qor::testing::RecordingJobs> jobs = std::make_shared<qor::testing::RecordingJobs>();
    std::vector<UpdaterNews> news;
    Updater updater;

    explicit UpdaterWorld(bool check_after_install)
        : updater(*rt, Updater::Setup{.game_dir = game.path(),
                                      .jobs = jobs,
                                      .settings = [] {
                                          return UpdaterSettings{.update_api_url = "http://127.0.0.1:1/gm",
                                                                 .client_manifest_url = "http://127.0.0.1:1/m.json",
                                                                 .initial_game_version = "1.0.2"};
                                      },
                                      .client_installed = [](const std::filesystem::path&) { return true; },
                                      .check_after_install = check_after_install,
                                      .on_news = [this](const UpdaterNews& n) { news.push_back(n); }}) {}

    // Sending and then taking reports means that when deliver returns, the updater has acted on
    // the event, so its news and follow-up jobs can be checked at once.
    void deliver(const UpdateEvent& event) {
        updater.sender().send(event);
        updater.take_reports();
    }
};

}  // namespace

TEST(UpdaterObject, RunsTheFollowUpsItselfAndAStopEndsTheRunWithNothingMore) {
    UpdaterWorld world(true);
    ASSERT_TRUE(world.updater.check_for_updates());
    // Only the version check has started so far; nothing else is recorded.
    EXPECT_EQ(world.jobs->started, (std::vector<std::string>{"version_check http://127.0.0.1:1/gm 1.0.2"}));
    EXPECT_EQ(world.updater.jobs_in_flight(), 1u);

    // A forced update: the report is told first (the line says what was
    // found), then the patch run the updater started.
    world.news.clear();
    // The fields are installed 1.0.2, newest 1.0.3, an empty notice, one patch item for 1.0.3, and
    // forced set to true.
    const UpdateEvent checked = report(VersionChecked{"1.0.2", "1.0.3", "", {patch_item("1.0.3")}, true});
    world.deliver(checked);
    // The order matters: the report comes first, then the patch run the updater started on its
    // own.
    EXPECT_EQ(world.news, (std::vector<UpdaterNews>{checked, JobStarted{JobKind::PatchRun}}));
    // With one patch item in the report, the recorded line is "patch_run 1".
    EXPECT_EQ(world.jobs->started.back(), "patch_run 1");
    EXPECT_EQ(world.updater.state().phase, Phase{phase::Patching{}});
    EXPECT_EQ(world.updater.jobs_in_flight(), 1u);

    // Stopped: the run is over, the line stays, nothing follows.
    const StatusLine shown = world.updater.state().status;
    // JobStopped is delivered the way a job would report it.
    world.deliver(report(JobStopped{}));
    EXPECT_EQ(world.updater.state().phase, Phase{phase::Idle{}});
    // The status line taken just before the stop must be unchanged, so a stop does not rewrite
    // what was shown.
    EXPECT_EQ(world.updater.state().status, shown);
    EXPECT_FALSE(world.updater.state().last_error);
    // Still two jobs: the version check and the patch run, and nothing new after the stop.
    EXPECT_EQ(world.jobs->started.size(), 2u);
    EXPECT_EQ(world.updater.jobs_in_flight(), 0u);
}

TEST(UpdaterObject, ANewClientIsCheckedAgainOnlyWhereTheFrontEndAsks) {
    // Both settings run the same steps and differ only in whether a finished install starts
    // another job.
    for (const bool check_after_install : {true, false}) {
        SCOPED_TRACE(check_after_install ? "window" : "qor-cli");
        UpdaterWorld world(check_after_install);
        ASSERT_EQ(world.updater.start_full_download(), Updater::DownloadStart::Started);
        // A full download starts from client_manifest_url and not from the update API.
        EXPECT_EQ(world.jobs->started, (std::vector<std::string>{"full_install http://127.0.0.1:1/m.json"}));
        world.deliver(report(InstallFinished{"1.0.3"}));
        // With check_after_install set, the finished install starts a second job and the updater
        // stays busy; without it, the single install is the only job and the updater goes idle.
        EXPECT_EQ(world.jobs->started.size(), check_after_install ? 2u : 1u);
        EXPECT_EQ(world.updater.state().busy(), check_after_install);
    }
}

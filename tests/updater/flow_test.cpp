// The updater's flow: applying a report is a pure step (the state before and
// the report give the state after and the follow-up), the start of a check
// follows what is on disk and configured, and the job starter ends every job
// with exactly one final report.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/task_runtime.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/flow.hpp"
#include "updater/status_line.hpp"

using namespace qor;
using namespace qor::updater;
using qor::testing::patch_item;
using qor::testing::report;
using qor::testing::route_at;

// Each case applies one report to a copy of `before` and compares the whole resulting state and
// the follow-up. A field changed that the case does not list fails the comparison, so each
// expected state spells out exactly what the report may touch.
TEST(UpdaterFlow, EachReportChangesTheStateAndNamesItsFollowUp) {
    using Kind = FollowUp::Kind;
    UpdaterState checking;
    checking.installed = true;
    checking.phase = phase::CheckingVersion{};
    checking.current_version = "1.0.2";
    checking.notice = "old notice";
    checking.progress = 0.15f;
    checking.status = line::CheckingVersion{};
    UpdaterState no_client;
    no_client.phase = phase::ProbingClient{};
    no_client.status = line::ProbingForMissingClient{};
    // Copies `no_client`, so it is not installed and keeps the missing-client status line, with
    // only the phase and the total changed.
    UpdaterState downloading = no_client;
    downloading.phase = phase::Downloading{};
    downloading.total_bytes = 4096;
    // Derived from `checking`, so it holds the installed flag, version, notice and progress, plus
    // an idle phase and an error.
    UpdaterState failed = checking;
    failed.phase = phase::Idle{};
    failed.last_error = failure::ManifestEmpty{};

    // Takes the state by value, applies the edit and returns the copy, so `before` is never
    // changed and each expected state is its base plus the listed edits.
    const auto with = [](UpdaterState v, auto change) {
        change(v);
        return v;
    };
    const step::Installing installing{1, 4, 1024, 4096, 2048, 1, route_at("127.0.0.2")};
    struct Case {
        std::string name;
        UpdaterState before;
        UpdateEvent event;
        UpdaterState after;
        FollowUp follow_up;
    } cases[] = {
        {"up to date: verify the core files, still busy", checking,
         report(VersionChecked{"1.0.3", "1.0.3", "  ", {}, false}),
         with(checking,
              [](UpdaterState& v) {
                  // The report's notice is only blanks, and the expected state keeps "old notice",
                  // so a blank notice does not replace the stored one; progress is set to 0.85
                  // while the core files are checked.
                  v.current_version = "1.0.3";
                  v.latest_version = "1.0.3";
                  v.phase = phase::VerifyingCoreFiles{};
                  v.status = line::UpToDateVerifying{"1.0.3"};
                  v.progress = 0.85f;
              }),
         {Kind::StartIntegrityCheck, "1.0.3"}},
        {"forced flag without patches is no forced update", checking, report(VersionChecked{"1.0.2", "1.0.2", "", {}, true}),
         with(checking,
              [](UpdaterState& v) {
                  // The forced flag with an empty patch list leaves forced_update false and leads
                  // to the integrity check, just as when nothing is forced.
                  v.latest_version = "1.0.2";
                  v.phase = phase::VerifyingCoreFiles{};
                  v.status = line::UpToDateVerifying{"1.0.2"};
                  v.progress = 0.85f;
              }),
         {Kind::StartIntegrityCheck, "1.0.2"}},
        {"optional update: offered, idle", checking,
         report(VersionChecked{"1.0.2", "1.0.4", "notes", {patch_item("1.0.3"), patch_item("1.0.4")}, false}),
         with(checking,
              [](UpdaterState& v) {
                  // An optional update stores the patches and notice, returns to idle with
                  // progress 0, and only offers the run; the status line carries the count 2 and
                  // false for not forced.
                  v.latest_version = "1.0.4";
                  v.notice = "notes";
                  v.pending_patches = {patch_item("1.0.3"), patch_item("1.0.4")};
                  v.phase = phase::Idle{};
                  v.progress = 0;
                  v.status = line::UpdateFound{"1.0.4", 2, false};
              }),
         {Kind::OfferPatchRun, ""}},
        {"forced update: the patch run starts", checking,
         report(VersionChecked{"1.0.2", "1.0.3", "", {patch_item("1.0.3")}, true}),
         with(checking,
              [](UpdaterState& v) {
                  // A forced update differs from the optional case only in forced_update and the
                  // follow-up, which starts the patch run at once.
                  v.latest_version = "1.0.3";
                  v.pending_patches = {patch_item("1.0.3")};
                  v.forced_update = true;
                  v.phase = phase::Idle{};
                  v.progress = 0;
                  v.status = line::UpdateFound{"1.0.3", 1, true};
              }),
         {Kind::StartPatchRun, ""}},
        {"no client: only the latest version and the notice", no_client,
         report(VersionChecked{"9", "2.0.0", "hello", {patch_item("2.0.0")}, true}),
         with(no_client,
              [](UpdaterState& v) {
                  // Without a client, the reported current version "9", the patches and the forced
                  // flag are all ignored, and no follow-up is given.
                  v.latest_version = "2.0.0";
                  v.notice = "hello";
              }),
         {}},
        {"progress is clamped", checking, report(Progress{step::ProbingNodes{}, 1.7f}),
         with(checking,
              [](UpdaterState& v) {
                  v.status = step::ProbingNodes{};
                  // 1.7 is clamped to 1; the step from the report also becomes the status line.
                  v.progress = 1;
              }),
         {}},
        {"a patch applied", checking, report(VersionChanged{"1.0.3"}),
         with(checking, [](UpdaterState& v) { v.current_version = "1.0.3"; }), {}},
        {"finished clears the error and the patches",
         with(failed,
              [](UpdaterState& v) {
                  v.pending_patches = {patch_item("1.0.3")};
                  v.forced_update = true;
              }),
         report(UpdateFinished{"1.0.3", true, CoreFileList::Checked}),
         with(failed,
              [](UpdaterState& v) {
                  // The expected state comes from `failed`, which has no pending patches or forced
                  // flag, so finishing clears both along with the error; its phase was already
                  // idle.
                  v.current_version = "1.0.3";
                  v.last_error.reset();
                  v.progress = 1;
                  v.status = UpdateFinished{"1.0.3", true, CoreFileList::Checked};
              }),
         {}},
        {"finished without the core-file list: noted, not an error", checking,
         report(UpdateFinished{"1.0.2", false, CoreFileList::Unavailable}),
         with(checking,
              [](UpdaterState& v) {
                  v.phase = phase::Idle{};
                  v.progress = 1;
                  v.status = UpdateFinished{"1.0.2", false, CoreFileList::Unavailable};
                  // A missing core-file list still ends the run, but it sets this flag rather than
                  // last_error.
                  v.core_files_unchecked = true;
              }),
         {}},
        {"probe with nothing on disk", no_client, report(InstallProbed{"3.0.0", 0, 0, 4, 0, route_at("127.0.0.2")}),
         with(no_client,
              [](UpdaterState& v) {
                  v.phase = phase::Idle{};
                  v.target_version = "3.0.0";
                  v.latest_version = "3.0.0";
                  v.status = line::ClientFound{0, 0, 4, 0, Route{6, "127.0.0.2", std::nullopt}};
              }),
         {}},
        {"probe with more on disk than the total fills the bar", no_client,
         report(InstallProbed{"3.0.0", 2048, 4096, 4, 2, route_at("127.0.0.2")}),
         with(no_client,
              [](UpdaterState& v) {
                  v.phase = phase::Idle{};
                  v.target_version = "3.0.0";
                  v.latest_version = "3.0.0";
                  v.total_bytes = 2048;
                  v.downloaded_bytes = 4096;
                  // 4096 downloaded of 2048 total would be 2.0, so progress is clamped to 1, while
                  // both byte counts are stored as reported.
                  v.progress = 1;
                  v.status = line::ClientFound{2048, 4096, 4, 2, Route{6, "127.0.0.2", std::nullopt}};
              }),
         {}},
        {"install progress with no total keeps the stored one", downloading,
         report(InstallProgress{installing, route_at("127.0.0.2"), 0, 1024, 0.25f}),
         with(downloading,
              [&](UpdaterState& v) {
                  // The report's total is 0, so the stored total of 4096 stays, and only the
                  // downloaded bytes, progress and status change.
                  v.status = installing;
                  v.downloaded_bytes = 1024;
                  v.progress = 0.25f;
              }),
         {}},
        {"paused", downloading, report(InstallPaused{1, 4, 2048, 4096, 0.5f}),
         with(downloading,
              [](UpdaterState& v) {
                  // A pause moves the phase to DownloadPaused and shows the pause report itself as
                  // the status line.
                  v.phase = phase::DownloadPaused{};
                  v.status = InstallPaused{1, 4, 2048, 4096, 0.5f};
                  v.progress = 0.5f;
              }),
         {}},
        {"installed: reload the pictures and check again", downloading, report(InstallFinished{"3.0.0"}),
         with(downloading,
              [](UpdaterState& v) {
                  // A finished install marks the client as installed at the new version and asks
                  // for the pictures to be reloaded and a new check to run.
                  v.phase = phase::Idle{};
                  v.installed = true;
                  v.current_version = "3.0.0";
                  v.progress = 1;
                  v.status = line::Installed{"3.0.0"};
              }),
         {Kind::ReloadAndRecheck, ""}},
        {"a stop ends the run and keeps the status line", downloading, report(JobStopped{}),
         with(downloading, [](UpdaterState& v) { v.phase = phase::Idle{}; }), {}},
        {"a probe after a pause, stopped: the download stays paused",
         with(no_client, [](UpdaterState& v) { v.phase = phase::ProbingClient{.download_paused = true}; }),
         report(JobStopped{}), with(no_client, [](UpdaterState& v) { v.phase = phase::DownloadPaused{}; }), {}},
        {"failure keeps the status line", downloading, report(UpdateFailed{failure::ManifestInvalid{}}),
         with(downloading,
              [](UpdaterState& v) {
                  // A failure returns to idle and records the error, but leaves the download
                  // status line as it was.
                  v.phase = phase::Idle{};
                  v.last_error = failure::ManifestInvalid{};
              }),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterState state = c.before;
        const FollowUp follow_up = apply_report(state, c.event);
        EXPECT_TRUE(state == c.after);
        EXPECT_EQ(follow_up, c.follow_up);
    }
}

// Whether to start a version check and whether to start an install probe follows from the
// installed flag and which addresses are set; blank strings count as unset. When neither starts,
// the state gets a status line naming what is missing and is not busy.
TEST(UpdaterFlow, ACheckStartsWhatTheFolderAndTheAddressesCallFor) {
    struct Case {
        std::string name;
        bool installed;
        UpdateAddresses addresses;
        bool version_check, install_probe;
        StatusLine status;
        bool busy;
    } cases[] = {
        {"installed, update service", true, {"http://u", ""}, true, false, line::CheckingVersion{}, true},
        {"installed, no update service", true, {"  ", "http://m"}, false, false, line::NoUpdateAddress{"1.0.2"}, false},
        {"no client, manifest", false, {"", "http://m"}, false, true, line::ProbingForMissingClient{}, true},
        {"no client, both", false, {"http://u", "http://m"}, true, true, line::ProbingForMissingClient{}, true},
        {"no client, no manifest", false, {"", " "}, false, false, line::NoManifestAddress{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterState state;
        // "1.0.2" is the installed version, which appears in the status line for a missing update
        // address.
        const CheckStart start = begin_update_check(state, c.installed, "1.0.2", c.addresses);
        EXPECT_EQ(start.version_check, c.version_check);
        EXPECT_EQ(start.install_probe, c.install_probe);
        EXPECT_TRUE(state.status == c.status);
        EXPECT_EQ(state.busy(), c.busy);
        // Nothing starts again while a job runs.
        const CheckStart again = begin_update_check(state, c.installed, "1.0.2", c.addresses);
        // The second call is checked only for busy cases; for idle cases its result is not
        // compared.
        if (c.busy) {
            EXPECT_FALSE(again.version_check || again.install_probe);
        }
    }
}

// After a failed core-file check, checking again repairs: version check,
// the patches (optional ones too), the repair, and its end is the green line.
TEST(UpdaterFlow, ACheckAfterAFailedCoreFileCheckEndsInARepair) {
    using Kind = FollowUp::Kind;
    const UpdateAddresses addresses{"http://u", "http://m/manifest.json"};
    // The core-file error is what makes the next check go on to a repair; tests below swap it or
    // blank the manifest address to show a plain check.
    const auto failed_check = [] {
        UpdaterState s;
        s.installed = true;
        s.last_error = failure::CoreFiles{failure::CoreFileMismatch{"QOR.exe"}, false};
        return s;
    };

    UpdaterState state = failed_check();
    ASSERT_TRUE(begin_update_check(state, true, "1.0.2", addresses).version_check);
    EXPECT_EQ(state.phase, Phase{phase::CheckingVersion{.then_repair = true}});
    // With then_repair set, an up-to-date answer yields StartRepair for that version instead of
    // the usual integrity check.
    EXPECT_EQ(apply_report(state, report(VersionChecked{"1.0.2", "1.0.2", "", {}, false})),
              (FollowUp{Kind::StartRepair, "1.0.2"}));
    EXPECT_TRUE(state.busy());
    apply_report(state, report(Progress{step::Repairing{0, 2, 0, 4096, 0, std::nullopt}, 0.4f}));
    // The repair's end gives no follow-up, returns to idle and clears the core-file error; 4096
    // downloaded bytes show as "4 KB".
    EXPECT_EQ(apply_report(state, report(RepairFinished{"1.0.2", 2, 4096, CoreFileList::Checked})), FollowUp{});
    EXPECT_EQ(state.phase, Phase{phase::Idle{}});
    EXPECT_FALSE(state.last_error);
    EXPECT_EQ(status_line_text(state.status, texts::kSimplifiedChineseStatus),
              "已修复 2 个文件（下载 4 KB）· 客户端 v1.0.2 核心文件校验通过");

    // A paused repair: the player's pause shows at once, the pause report
    // ends the run, and the next check goes on repairing.
    state = failed_check();
    begin_update_check(state, true, "1.0.2", addresses);
    apply_report(state, report(VersionChecked{"1.0.2", "1.0.2", "", {}, false}));
    // The version report itself moves the phase to Repairing, before any repair report arrives.
    EXPECT_EQ(state.phase, Phase{phase::Repairing{}});
    // The pause request changes the status line at once; the phase changes only when the job's
    // RepairPaused report comes in.
    ASSERT_TRUE(begin_repair_pause(state));
    EXPECT_EQ(status_line_text(state.status, texts::kEnglishStatus), "Pausing the repair...");
    EXPECT_EQ(apply_report(state, report(RepairPaused{1, 3})), FollowUp{});
    EXPECT_EQ(state.phase, Phase{phase::RepairPaused{}});
    EXPECT_FALSE(state.busy() || state.last_error);
    // Once paused, a second pause request is refused.
    EXPECT_FALSE(begin_repair_pause(state));
    EXPECT_EQ(status_line_text(state.status, texts::kEnglishStatus),
              "Repair paused: 1 of 3 files repaired · resuming fetches only what is still damaged");
    // The pause cleared no error, so the next check is again marked to end in a repair.
    ASSERT_TRUE(begin_update_check(state, true, "1.0.2", addresses).version_check);
    EXPECT_EQ(state.phase, Phase{phase::CheckingVersion{.then_repair = true}});
    EXPECT_EQ(apply_report(state, report(VersionChecked{"1.0.2", "1.0.2", "", {}, false})),
              (FollowUp{Kind::StartRepair, "1.0.2"}));

    // With an optional patch: it is applied first, then the repair runs.
    state = failed_check();
    begin_update_check(state, true, "1.0.2", addresses);
    // With a core-file error, even an optional patch starts straight away, and the third field,
    // true, carries the repair on to after the run; in the plain case above it is only offered.
    EXPECT_EQ(apply_report(state, report(VersionChecked{"1.0.2", "1.0.3", "", {patch_item("1.0.3")}, false})),
              (FollowUp{Kind::StartPatchRun, "", true}));
    ASSERT_TRUE(begin_patch_run(state, true));
    // The repair follows the patch run, at the version the run reached, not the one the check
    // began from.
    EXPECT_EQ(apply_report(state, report(UpdateFinished{"1.0.3", true, CoreFileList::Checked})),
              (FollowUp{Kind::StartRepair, "1.0.3"}));
    // ... and when the patch run's own core-file check fails, the repair still runs.
    state = failed_check();
    begin_update_check(state, true, "1.0.2", addresses);
    const FollowUp patch_first = apply_report(state, report(VersionChecked{"1.0.2", "1.0.3", "", {patch_item("1.0.3")}, false}));
    ASSERT_TRUE(begin_patch_run(state, patch_first.then_repair));
    // A core-file failure from the patch run's own check still leads on to StartRepair instead of
    // ending the sequence.
    EXPECT_EQ(apply_report(state, report(UpdateFailed{failure::CoreFiles{failure::CoreFileMissing{"a"}, true}})).kind,
              Kind::StartRepair);

    // A repair that fails shows its failure and ends the sequence; without a
    // manifest address, or after another failure, a check is only a check.
    EXPECT_EQ(apply_report(state, report(UpdateFailed{failure::Download{failure::subject::Archive{"pkg-1"}, failure::problem::Status{404}}})), FollowUp{});
    // After the failed repair the phase is idle, and the follow-up above was empty, so nothing
    // further starts.
    EXPECT_EQ(state.phase, Phase{phase::Idle{}});
    state = failed_check();
    // A blank manifest address turns the same failed state into a plain check, since a repair
    // needs the manifest.
    begin_update_check(state, true, "1.0.2", {"http://u", " "});
    EXPECT_EQ(state.phase, Phase{phase::CheckingVersion{.then_repair = false}});
    state = failed_check();
    // Any other stored error also gives a plain check; only a core-file failure leads to a repair.
    state.last_error = failure::ManifestEmpty{};
    begin_update_check(state, true, "1.0.2", addresses);
    EXPECT_EQ(state.phase, Phase{phase::CheckingVersion{.then_repair = false}});
}

namespace {
struct Request {
    // Each code picks one ending of the job below.
    int kind = 0;  // 0: ends, 1: throws, 2: stopped, 3: fails, 4: fails once stopped
    std::filesystem::path game_dir;
};
// Returns Write for every request, whatever it holds.
FolderUse folder_use(const Request&) { return FolderUse::Write; }
}  // namespace

TEST(UpdaterFlow, EveryStartedJobEndsWithExactlyOneFinalReport) {
    const qor::testing::TempDir game;
    // Every kind first sends one progress report, so each run produces at least two events: that
    // progress and the final report.
    const Job<Request> job = [](const Request& r, const ProgressSender& progress, runtime::TaskRuntime&,
                                std::stop_token stop) -> JobEnd {
        progress.send(Progress{step::ProbingNodes{}, 0.5f});
        if (r.kind == 1) throw std::runtime_error("broken");
        if (r.kind == 2) return std::nullopt;
        if (r.kind == 4) {
            // Polls the stop token every 10 ms, for at most 500 rounds, about 5 s, then returns a
            // failure; the test expects a stop to be reported anyway.
            for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return UpdateFailed{failure::JobCrashed{"stopped"}};
        }
        if (r.kind == 3) {
            return UpdateFailed{failure::ServerUnreachable{
                {network::HttpError::Kind::Connect, "error sending request for url (http://127.0.0.1:1/): Couldn't connect",
                 "", network::HttpError::Cause::Refused}}};
        }
        return InstallFinished{"1.0"};
    };
    // One runtime for all five runs; kind 4 shuts it down, which is why it comes last in the list.
    auto rt = *runtime::TaskRuntime::create(2);
    // The last one ends with the runtime's stop.
    for (const int kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        qor::testing::LogRecorder logs;
        auto [tx, rx] = runtime::make_channel<UpdateEvent>();
        start_job(*rt, job, Request{kind, game.path()}, tx);
        if (kind == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Shutting down the runtime after 50 ms is what requests the stop that kind 4 is
            // waiting on.
            rt->shutdown();
        }
        std::vector<UpdateEvent> events;
        // Waits until the progress report and the final report have both arrived.
        ASSERT_TRUE(qor::testing::wait_until([&] {
            while (auto e = rx.try_recv()) events.push_back(std::move(*e));
            return events.size() == 2;
        }));
        // Waits a further 50 ms and drains again, so any report sent after the final one is
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (auto e = rx.try_recv()) events.push_back(std::move(*e));
        const auto finals = std::count_if(events.begin(), events.end(),
                                          [](const UpdateEvent& e) { return std::holds_alternative<FinalReport>(e); });
        EXPECT_EQ(finals, 1);
        EXPECT_TRUE(std::holds_alternative<FinalReport>(events.back())) << "the final report comes last";
        // For kind 4 the job returned UpdateFailed, yet the final report must be JobStopped, so a
        // stop takes precedence over the job's own result.
        if (kind == 2 || kind == 4) {
            // Stopped is reported as a stop, not as a failure.
            EXPECT_TRUE(std::holds_alternative<JobStopped>(std::get<FinalReport>(events.back())));
        }
        if (kind == 1) {
            const auto& failed = std::get<UpdateFailed>(std::get<FinalReport>(events.back()));
            // The thrown exception's message becomes the failure text, and it stays in English
            // even with the Simplified Chinese texts.
            EXPECT_EQ(failure_text(failed.failure, texts::kSimplifiedChineseStatus), "task failed: broken");
        }
        // A job that fails is logged, with the library's sentence of a failed request.
        const bool failed = kind == 1 || kind == 3;
        EXPECT_EQ(logs.contains(log::Level::Warn, "Updater job failed: task failed: broken"), kind == 1);
        EXPECT_EQ(logs.contains(log::Level::Warn,
                                "Updater job failed: Could not reach the update service: the server refused the "
                                "connection (it may be down, or the address may be wrong); try again later "
                                "[error sending request for url (http://127.0.0.1:1/): Couldn't connect]"),
                  kind == 3);
        // Only failing jobs log this prefix; stopped and finished jobs log nothing.
        EXPECT_EQ(logs.contains_substring("Updater job failed: "), failed);
    }
}

// One launcher at a time in a game folder: what another launcher's hold
// refuses, how the jobs of one launcher share its hold, and the job starter
// holding the folder around every job and letting go before its report.
#include <gtest/gtest.h>

#include "archive/state_files.hpp"
#include "platform/platform.hpp"
#include "runtime/task_runtime.hpp"
#include "support/file_tree.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/flow.hpp"
#include "updater/folder_lock.hpp"

using namespace qor;
using namespace qor::updater;
using namespace qor::archive;
using qor::platform::FileLock;
using qor::testing::TempDir;

namespace {

// Another launcher's hold: the lock file opened and locked on its own, as a
// second process opens it.
std::expected<FileLock, FileLock::Refusal> other_launcher(const std::filesystem::path& game, FileLock::Mode mode) {
    return FileLock::try_lock(folder_lock_path(game), mode);
}

// A job request of the test's own: the folder and what the job does to it.
struct FolderJob {
    std::filesystem::path game_dir;
    FolderUse use = FolderUse::Write;
};
FolderUse folder_use(const FolderJob& job) { return job.use; }

}  // namespace

TEST(GameFolderLock, AnotherLaunchersHoldRefusesWhatItExcludes) {
    const struct {
        FileLock::Mode other;
        FolderUse use;
        bool taken;
    } cases[] = {
        {FileLock::Mode::Exclusive, FolderUse::Write, false},
        {FileLock::Mode::Exclusive, FolderUse::Read, false},
        {FileLock::Mode::Shared, FolderUse::Write, false},
        {FileLock::Mode::Shared, FolderUse::Read, true},  // two checks read side by side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.other) << " against " << static_cast<int>(c.use));
        TempDir game;
        const auto other = other_launcher(game.path(), c.other);
        ASSERT_TRUE(other.has_value()) << other.error().detail;
        const auto hold = hold_game_folder(game.path(), c.use);
        EXPECT_EQ(hold.has_value(), c.taken);
    }
}

TEST(GameFolderLock, JobsOfOneLauncherShareItsHoldUntilTheLastLetsGo) {
    TempDir game;
    std::optional<FolderHold> installing, checking;
    {
        auto first = hold_game_folder(game.path(), FolderUse::Write);
        ASSERT_TRUE(first.has_value());
        installing.emplace(std::move(*first));
    }
    // The same folder by another name, as a job given "." would name it.
    const qor::testing::ScopedCwd cwd(game.path());
    auto second = hold_game_folder(".", FolderUse::Write);
    ASSERT_TRUE(second.has_value()) << "this launcher's second job was refused";
    checking.emplace(std::move(*second));
    EXPECT_FALSE(other_launcher(game.path(), FileLock::Mode::Shared).has_value());
    installing.reset();
    EXPECT_FALSE(other_launcher(game.path(), FileLock::Mode::Shared).has_value()) << "let go with a job still running";
    checking.reset();
    EXPECT_TRUE(other_launcher(game.path(), FileLock::Mode::Exclusive).has_value());

    // A launcher holding the folder to read takes no writer beside its check.
    auto reading = hold_game_folder(game.path(), FolderUse::Read);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(hold_game_folder(game.path(), FolderUse::Read).has_value());
    EXPECT_FALSE(hold_game_folder(game.path(), FolderUse::Write).has_value());
}

TEST(GameFolderLock, TheJobStarterHoldsTheFolderForTheJobAndLetsGoBeforeItsReport) {
    auto rt = *runtime::TaskRuntime::create(2);
    TempDir game;
    // A job that looks, while it runs, whether another launcher could take the folder.
    const Job<FolderJob> job = [](const FolderJob& request, const ProgressSender&, runtime::TaskRuntime&,
                                  std::stop_token) -> JobEnd {
        return InstallFinished{other_launcher(request.game_dir, FileLock::Mode::Shared) ? "free" : "held"};
    };
    const auto run = [&](FolderUse use) {
        auto [tx, rx] = runtime::make_channel<UpdateEvent>();
        start_job(*rt, job, FolderJob{game.path(), use}, tx);
        std::optional<FinalReport> final;
        bool free_at_report = false;
        EXPECT_TRUE(qor::testing::wait_until([&] {
            while (auto e = rx.try_recv()) {
                if (auto* f = std::get_if<FinalReport>(&*e)) {
                    // Looked at the moment the report arrives.
                    free_at_report = other_launcher(game.path(), FileLock::Mode::Exclusive).has_value();
                    final = *f;
                }
            }
            return final.has_value();
        }));
        return std::make_pair(final, free_at_report);
    };

    const auto [written, free_after] = run(FolderUse::Write);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(std::get<InstallFinished>(*written).version, "held");
    EXPECT_TRUE(free_after) << "the folder was still held when the report came";

    // Held by another launcher: the job never runs, and the report says why.
    const auto other = other_launcher(game.path(), FileLock::Mode::Exclusive);
    ASSERT_TRUE(other.has_value());
    const auto before = qor::testing::tree_of(game.path());
    for (const FolderUse use : {FolderUse::Write, FolderUse::Read}) {
        const auto refused = run(use).first;
        ASSERT_TRUE(refused.has_value());
        const auto* failed = std::get_if<UpdateFailed>(&*refused);
        ASSERT_NE(failed, nullptr) << "the job ran";
        EXPECT_TRUE(std::holds_alternative<failure::FolderInUse>(failed->failure));
        EXPECT_EQ(failure_text(failed->failure, texts::kEnglishStatus),
                  "The game folder is in use by another launcher; nothing was changed. Try again when it has finished");
    }
    EXPECT_EQ(qor::testing::tree_of(game.path()), before);
}

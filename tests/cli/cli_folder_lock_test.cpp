// Two launchers on one game folder, as two qor-cli processes against the
// reference services: the second is refused at once and changes nothing
// while the first finishes with the publisher's tree; a holder killed with
// SIGKILL leaves no lock behind; checks that only read go side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "platform/platform.hpp"
#include "support/cli_runner.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "updater/client_version.hpp"

using namespace qor;
using namespace std::chrono_literals;
using qor::platform::FileLock;
using qor::testing::client_files_of;
using qor::testing::CliRun;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::Tree;
using qor::testing::wait_until;

namespace {

constexpr std::string_view kInUse =
    "The game folder is in use by another launcher; nothing was changed. Try again when it has finished";

// Versions 1.0.0 to 1.0.2 published; a game folder configured for them in
// English, holding client `installed` (1.0.0 or 1.0.2; nothing: no client yet).
struct TwoLaunchers {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";

    explicit TwoLaunchers(const std::optional<std::string>& installed) {
        qor::testing::publish_three_versions(publisher);
        realm = std::make_unique<Realm>(false, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        std::filesystem::create_directories(root / "first");
        std::filesystem::create_directories(root / "second");
        if (installed) {
            qor::testing::write_tree(game, *installed == "1.0.2" ? qor::testing::client_1_0_2() : qor::testing::client_1_0_0());
            EXPECT_TRUE(archive::write_client_version(game, *installed).has_value());
        }
        config::AppConfig c;
        c.language = texts::Language::English;
        c.update_api_url = realm->url;
        c.client_manifest_url = realm->url + "/client/manifest.json";
        EXPECT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }
    // Each launcher keeps its output apart; both run in the one game folder.
    qor::testing::CliRunner first() const { return {root / "first", game, appdata}; }
    qor::testing::CliRunner second() const { return {root / "second", game, appdata}; }
    void slow_down(std::string_view route, std::string_view rate) const {
        realm->server->set_fault("", *devserver::parse_delivery_fault("rate=" + std::string(rate)), std::string(route));
    }
    bool has_file(std::string_view prefix, std::string_view suffix) const {
        for (const auto& e : std::filesystem::directory_iterator(game)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(suffix)) return true;
        }
        return false;
    }
};

bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

TEST(CliFolderLock, ASecondInstallIsRefusedAtOnceAndTheFirstEndsWithThePublishersTree) {
    TwoLaunchers world(std::nullopt);
    world.slow_down("/client/packages/", "50000");
    const pid_t first = world.first().start({"install"}, -1);
    ASSERT_TRUE(wait_until([&] { return world.has_file(".qor-pkg-", ".zip.part"); }, 30s));

    const auto began = std::chrono::steady_clock::now();
    const CliRun second = world.second().run({"install"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the second launcher waited";
    EXPECT_TRUE(still_running(first)) << "the first install ended before the second was refused";
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find(kInUse), std::string::npos) << second.err;

    world.realm->server->clear_faults();
    const CliRun installed = world.first().finish(first);
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "Game installed (v1.0.0)\n");
    EXPECT_EQ(updater::read_client_version(world.game, "none"), "1.0.0");
    EXPECT_TRUE(client_files_of(world.game) == qor::testing::client_1_0_0());
}

// The update pauses on a slow patch download; a repair, an update and a
// check of the same folder come while it runs. Each is refused: none may
// put its bytes, or delete the update's, in the folder.
TEST(CliFolderLock, WhileAnUpdateRunsARepairAnUpdateAndAVerifyAreRefusedAndTheUpdateEndsWhole) {
    TwoLaunchers world("1.0.0");
    world.slow_down("/patches/", "40000");
    const pid_t first = world.first().start({"update"}, -1);
    ASSERT_TRUE(wait_until([&] { return world.has_file(".qor-patch-1.0.1", ".zip.tmp"); }, 30s));

    for (const std::string command : {"repair", "update", "verify"}) {
        SCOPED_TRACE(command);
        const auto began = std::chrono::steady_clock::now();
        const CliRun refused = world.second().run({command});
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find(kInUse), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(still_running(first)) << "the update ended before the others were refused";

    world.realm->server->clear_faults();
    const CliRun updated = world.first().finish(first);
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, "Client updated to the latest version v1.0.2 · files checked\n");
    EXPECT_EQ(updater::read_client_version(world.game, "none"), "1.0.2");
    EXPECT_TRUE(client_files_of(world.game) == qor::testing::client_1_0_2()) << "the tree differs from the publisher's";
}

TEST(CliFolderLock, AnInstallKilledWithSignalNineLeavesTheFolderFreeForTheNext) {
    TwoLaunchers world(std::nullopt);
    world.slow_down("/client/packages/", "50000");
    const pid_t first = world.first().start({"install"}, -1);
    ASSERT_TRUE(wait_until([&] { return world.has_file(".qor-pkg-", ".zip.part"); }, 30s));
    const auto lock = archive::folder_lock_path(world.game);
    EXPECT_FALSE(FileLock::try_lock(lock, FileLock::Mode::Shared).has_value()) << "the install does not hold the folder";
    ::kill(first, SIGKILL);
    EXPECT_EQ(world.first().finish(first).signal, SIGKILL);

    world.realm->server->clear_faults();
    const CliRun next = world.second().run({"install"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(client_files_of(world.game) == qor::testing::client_1_0_0());
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the lock file is never deleted";
}

// Another launcher's hold, taken by this test: a check that only reads goes
// beside another check, never beside a writer.
TEST(CliFolderLock, AVerifyGoesBesideAnotherLaunchersCheckButNotBesideItsWrites) {
    const struct {
        FileLock::Mode other;
        std::string command;
        bool refused;
    } cases[] = {
        {FileLock::Mode::Shared, "verify", false},
        {FileLock::Mode::Shared, "repair", true},
        {FileLock::Mode::Exclusive, "verify", true},
    };
    TwoLaunchers world("1.0.2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto other = FileLock::try_lock(archive::folder_lock_path(world.game), c.other);
        ASSERT_TRUE(other.has_value()) << other.error().detail;
        const CliRun run = world.second().run({c.command});
        EXPECT_EQ(run.err.find(kInUse) != std::string::npos, c.refused) << run.err;
        EXPECT_EQ(run.status, c.refused ? 1 : 0) << run.err;
    }
}

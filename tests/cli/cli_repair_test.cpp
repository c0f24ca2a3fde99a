// qor-cli verify --all and repair against the reference services: what is
// damaged, what a repair fetches, and a repair paused or killed at any point.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "support/cli_runner.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"

using namespace qor;
using qor::testing::client_1_0_2;
using qor::testing::client_files_of;
using qor::testing::CliRun;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::wait_until;

namespace {

std::vector<std::string> names_of(const qor::testing::Tree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, content] : tree) names.push_back(name);
    return names;
}

// Client 1.0.2, installed and patched, configured in English for a realm
// that publishes 1.0.0 and the two patches to it.
struct RepairWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";

    RepairWorld() {
        qor::testing::publish_three_versions(publisher);
        publisher.core_files(client_1_0_2(), {"QOR.exe", "*.zpk"});
        realm = std::make_unique<Realm>(false, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        qor::testing::write_tree(game, client_1_0_2());
        EXPECT_TRUE(archive::write_client_version(game, "1.0.2").has_value());
        config::AppConfig c;
        c.language = texts::Language::English;
        c.update_api_url = realm->url;
        c.client_manifest_url = realm->url + "/client/manifest.json";
        EXPECT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }
    qor::testing::CliRunner runner() const { return {root.path(), game, appdata}; }
    CliRun run(std::vector<std::string> args) const { return runner().run(args); }
};

}  // namespace

TEST(CliRepair, VerifyAllNamesTheDamageAndRepairFetchesOnlyIt) {
    RepairWorld world;
    qor::testing::write_text(world.game / "Script.zpk", "damaged");
    std::filesystem::remove(world.game / "文本/新的.txt");
    std::filesystem::create_directories(world.game / "logs");
    qor::testing::write_text(world.game / "logs/game.log", "the player's own");

    const CliRun checked = world.run({"verify", "--all"});
    EXPECT_EQ(checked.status, 1) << checked.err;
    EXPECT_EQ(checked.out.substr(0, checked.out.find("\n2 of")),
              "Script.zpk: wrong size\n文本/新的.txt: missing");
    EXPECT_NE(checked.out.find("2 of 8 files are damaged or missing; qor-cli repair downloads "), std::string::npos)
        << checked.out;

    const CliRun repaired = world.run({"repair"});
    ASSERT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    // What it fetches is said before it starts.
    EXPECT_NE(repaired.err.find("Repairing 0/2 · 0 B / "), std::string::npos) << repaired.err;
    // Its percentage is the share of those bytes, not of the whole job.
    EXPECT_NE(repaired.err.find("  0% Repairing 0/2 · 0 B / "), std::string::npos) << repaired.err;
    EXPECT_EQ(repaired.out.substr(0, 18), "Repaired 2 files (");
    EXPECT_NE(repaired.out.find("client v1.0.2 · core files verified"), std::string::npos) << repaired.out;
    qor::testing::Tree expected = client_1_0_2();
    expected["logs/game.log"] = "the player's own";
    expected.erase("qor-cli.log");
    auto tree = client_files_of(world.game);
    tree.erase("qor-cli.log");
    EXPECT_EQ(names_of(tree), names_of(expected));
    EXPECT_TRUE(tree == expected);

    const CliRun clean = world.run({"verify", "--all"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("Client v1.0.2: all 8 files are intact"), std::string::npos) << clean.out;
}

TEST(CliRepair, ARepairPausedOrKilledAtAnyPointIsFinishedByTheNext) {
    RepairWorld world;
    // Every file damaged; slow delivery so the kills land inside the repair.
    for (const auto& [name, content] : client_1_0_2()) qor::testing::write_text(world.game / name, "x" + content);
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=400000"), "/");
    const auto temporaries = [&] {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(world.game, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().ends_with(".updating.tmp")) return true;
        }
        return false;
    };
    // Ctrl+C pauses: nothing half-written stays, and the pause is said.
    const pid_t interrupted = world.runner().start({"repair"}, -1);
    ASSERT_TRUE(wait_until(temporaries, std::chrono::seconds(10)));
    ::kill(interrupted, SIGINT);
    const CliRun paused = world.runner().finish(interrupted);
    EXPECT_EQ(paused.status, 1) << paused.err;
    EXPECT_NE(paused.err.find("Pausing the repair...\n"), std::string::npos) << paused.err;
    EXPECT_NE(paused.err.find("Repair paused: "), std::string::npos) << paused.err;
    EXPECT_NE(paused.err.find("run qor-cli repair again"), std::string::npos) << paused.err;
    EXPECT_FALSE(temporaries());

    int kills = 0;
    for (int round = 0; round < 4; ++round) {
        const pid_t pid = world.runner().start({"repair"}, -1);
        (void)wait_until(temporaries, std::chrono::milliseconds(400 + 300 * round));
        ::kill(pid, SIGKILL);
        if (world.runner().finish(pid).signal == SIGKILL) ++kills;
    }
    EXPECT_GT(kills, 0);
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("none"), "/");
    const CliRun finished = world.run({"repair"});
    ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
    auto tree = client_files_of(world.game);
    tree.erase("qor-cli.log");
    EXPECT_EQ(names_of(tree), names_of(client_1_0_2()));
    EXPECT_TRUE(tree == client_1_0_2());
}

// Checking and repairing a whole installed client against the reference
// content and update services: real packages and patches written by
// qor-pack, entries fetched by Range and put back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/state_files.hpp"
#include "runtime/task_runtime.hpp"
#include "strings/byte_size.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "support/update_events.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor;
using namespace qor::updater;
using namespace qor::archive;
using namespace std::chrono_literals;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::run_to_end;
using qor::testing::TempDir;
using qor::testing::Tree;

namespace {

// A missing file yields an empty string, because the stream has nothing to read.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Creates the parent folders first, and binary mode writes the bytes without newline translation.
void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A client installed and patched to 1.0.2 (the newest), served by one realm.
struct RepairWorld {
    // Declared before realm, so the realm that serves its publish folder is destroyed first.
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    // Built from root, which is declared above it and so is initialised first.
    std::filesystem::path game = root / "game";
    std::unique_ptr<runtime::TaskRuntime> rt = *runtime::TaskRuntime::create(2);

    RepairWorld() {
        // The served content must exist before the realm is created and pointed at its folder.
        qor::testing::publish_three_versions(publisher);
        publisher.core_files(qor::testing::client_1_0_2(), {"QOR.exe", "*.zpk"});
        realm = std::make_unique<Realm>(false, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        qor::testing::write_tree(game, qor::testing::client_1_0_2());
        // The client starts recorded as version 1.0.2, so the job checks it against the newest
        // tree.
        EXPECT_TRUE(write_client_version(game, "1.0.2").has_value());
    }

    // With `repair` false the tests expect a ClientChecked report, and with it true they expect
    // RepairFinished. The short timeouts and the 20 ms progress interval keep a stuck transfer
    // from stalling a test for long.
    RepairRequest request(bool repair) const {
        RepairRequest r;
        r.update_api_url = realm->url;
        r.manifest_url = realm->url + "/client/manifest.json";
        r.game_dir = game;
        r.initial_game_version = "1.0.0";
        r.repair = repair;
        r.transfer.timings.package_head_timeout = 2s;
        r.transfer.timings.package_stall_timeout = 2s;
        r.transfer.timings.progress_interval = 20ms;
        r.transfer.timings.probe_connect_timeout = 1s;
        r.transfer.timings.probe_timeout = 2s;
        return r;
    }
    // Runs the job to its end on this thread and returns every report it sent.
    qor::testing::UpdateReports run(bool repair) { return run_to_end(&run_client_repair, request(repair), *rt); }

    // The three kinds of damage: a core file changed in place, a byte
    // flipped in the middle of the 24 MiB file of the last patch, a small
    // file of the first package deleted.
    void damage() {
        // XOR with 0x5A changes bits of byte 100, so the file keeps its size but its content no
        // longer matches.
        std::string exe = read_all(game / "QOR.exe");
        exe[100] = static_cast<char>(exe[100] ^ 0x5A);
        write_all(game / "QOR.exe", exe);
        // Opening with both in and out keeps the file's contents, whereas out alone would truncate
        // it.
        std::fstream big(game / "data/big.pak", std::ios::in | std::ios::out | std::ios::binary);
        // 12 << 20 is 12,582,912 bytes, halfway into the 24 MiB file.
        big.seekp(12 << 20);
        big.put('X');
        big.close();
        std::filesystem::remove(game / "bin/render.dll");
    }
};

// Drops the .qor-client-version entry so that a tree compares against the client's content alone.
Tree without_state(Tree tree) {
    tree.erase(".qor-client-version");
    return tree;
}

}  // namespace

TEST(ClientRepair, FindsTheDamageThenFetchesOnlyItAndRestoresTheNewestTree) {
    RepairWorld world;
    world.damage();
    // The player's own files: no archive holds them, so nothing touches them.
    write_all(world.game / "Config.toml", "language = \"English\"\n");
    write_all(world.game / "screenshots/shot-1.png", "my picture");

    // A check-only run must report all three damaged files, in path order.
    const auto checked = world.run(false);
    const auto* found = checked.last_as<ClientChecked>();
    ASSERT_NE(found, nullptr) << checked.failure();
    EXPECT_EQ(found->version, "1.0.2");
    EXPECT_EQ(found->files_checked, qor::testing::client_1_0_2().size());
    EXPECT_EQ(found->damaged, (std::vector<DamagedFileReport>{{"QOR.exe", FileDamage::WrongContent},
                                                              {"bin/render.dll", FileDamage::Missing},
                                                              {"data/big.pak", FileDamage::WrongContent}}));
    // The entries alone: two small files and a 24 MiB file that compresses to little.
    EXPECT_GT(found->repair_bytes, 80000u);
    EXPECT_LT(found->repair_bytes, 400000u);

    const auto repaired = world.run(true);
    const auto* done = repaired.last_as<RepairFinished>();
    ASSERT_NE(done, nullptr) << repaired.failure();
    EXPECT_EQ(done->files_repaired, 3u);
    EXPECT_EQ(done->core_files, CoreFileList::Checked);
    // The repair may fetch no more than the check estimated.
    EXPECT_LE(done->bytes_fetched, found->repair_bytes);
    EXPECT_FALSE(repaired.all<Progress>().empty());
    EXPECT_EQ(repaired_text(*done, texts::kSimplifiedChineseStatus),
              "已修复 3 个文件（下载 " + strings::byte_size_text(done->bytes_fetched) + "）· 客户端 v1.0.2 核心文件校验通过");

    Tree expected = qor::testing::client_1_0_2();
    expected["Config.toml"] = "language = \"English\"\n";
    expected["screenshots/shot-1.png"] = "my picture";
    // The player's files survive alongside the restored 1.0.2 content.
    EXPECT_EQ(without_state(qor::testing::tree_of(world.game)), expected);

    // A second check finds no damage, which shows the repair left the tree exactly right.
    const auto again = world.run(false);
    ASSERT_NE(again.last_as<ClientChecked>(), nullptr) << again.failure();
    EXPECT_TRUE(again.last_as<ClientChecked>()->damaged.empty());
}

TEST(ClientRepair, AHostIgnoringRangeGivesEachArchiveWholeOnce) {
    RepairWorld world;
    world.damage();
    // With Range ignored, the repair must work from whole archives and still restore only the
    // damaged files.
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("ignore-range"), "/");

    const auto repaired = world.run(true);
    const auto* done = repaired.last_as<RepairFinished>();
    ASSERT_NE(done, nullptr) << repaired.failure();
    EXPECT_EQ(done->files_repaired, 3u);
    // The whole archives fetched for it are gone again.
    EXPECT_EQ(without_state(qor::testing::tree_of(world.game)), qor::testing::client_1_0_2());
}

TEST(ClientRepair, AnArchiveNamingAPathOutsideTheFolderIsRefusedAndNothingWritten) {
    RepairWorld world;
    world.damage();
    const Tree before = qor::testing::tree_of(world.game);
    // The first package replaced by one whose directory names a file outside the game folder.
    std::filesystem::path package;
    for (const auto& e : std::filesystem::directory_iterator(world.publisher.publish / "client/packages")) {
        // Takes the lexicographically smallest path as the first package.
        if (package.empty() || e.path() < package) package = e.path();
    }
    ASSERT_FALSE(package.empty());
    // write_zip takes names byte for byte, so "../escaped.txt" reaches the archive unchanged.
    qor::testing::write_zip(package, {{"QOR.exe", "x"}, {"../escaped.txt", "outside"}});
    // The manifest names the new archive's size, as a publisher's would.
    const auto manifest_path = world.publisher.publish / "client/manifest.json";
    auto manifest = nlohmann::json::parse(read_all(manifest_path));
    for (auto& p : manifest["packages"]) {
        if (std::filesystem::path(p["path"].get<std::string>()).filename() == package.filename()) {
            p["size"] = std::filesystem::file_size(package);
        }
    }
    write_all(manifest_path, manifest.dump());

    const auto repaired = world.run(true);
    const auto* failed = repaired.last_as<UpdateFailed>();
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(std::holds_alternative<failure::ArchiveRefused>(failed->failure)) << repaired.failure();
    EXPECT_NE(repaired.failure().find("../escaped.txt"), std::string::npos) << repaired.failure();
    // Compares the whole tree, damage included, to show that the refusal came before any file was
    // written.
    EXPECT_EQ(qor::testing::tree_of(world.game), before);
    EXPECT_FALSE(std::filesystem::exists(world.root / "escaped.txt"));
}

TEST(ClientRepair, AnEntryWhoseBytesDoNotMatchItsCrcIsNotPutInPlace) {
    RepairWorld world;
    std::filesystem::remove(world.game / "bin/render.dll");
    // The first package's copy of the file damaged in its compressed data;
    // its directory still names the right CRC-32.
    for (const auto& e : std::filesystem::directory_iterator(world.publisher.publish / "client/packages")) {
        const auto names = qor::testing::zip_entry_names(e.path());
        if (std::find(names.begin(), names.end(), "bin/render.dll") != names.end()) {
            // Offset 100 lies inside the compressed data, while the directory and its CRC stay
            // unchanged, so only reading the entry can reveal the damage.
            qor::testing::damage_entry_data(e.path(), "bin/render.dll", 100);
        }
    }
    const auto repaired = world.run(true);
    const auto* failed = repaired.last_as<UpdateFailed>();
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(std::holds_alternative<failure::RepairFileFailed>(failed->failure)) << repaired.failure();
    EXPECT_FALSE(std::filesystem::exists(world.game / "bin/render.dll"));
    // Neither the file nor its extraction temp file may remain after the mismatch.
    EXPECT_FALSE(std::filesystem::exists(extraction_temp_path(world.game / "bin/render.dll")));
}

TEST(ClientRepair, APauseKeepsWhatIsRepairedAndTheNextRepairFetchesTheRest) {
    RepairWorld world;
    std::filesystem::remove(world.game / "bin/render.dll");
    std::filesystem::remove(world.game / "data/world.dat");
    // The first package (which holds both) comes slowly: render.dll is back
    // well before world.dat's 300 KB have arrived.
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=200000"), "/client/");
    auto request = world.request(true);
    request.pause_flag = std::make_shared<std::atomic<bool>>(false);
    // Polls every 5 ms for at most 2000 rounds, about ten seconds, and raises the pause flag as
    // soon as render.dll is back.
    std::jthread pauser([&](std::stop_token stop) {
        for (int i = 0; i < 2000 && !stop.stop_requested(); ++i) {
            if (std::filesystem::exists(world.game / "bin/render.dll")) {
                request.pause_flag->store(true);
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto paused = run_to_end(&run_client_repair, request, *world.rt);
    // Stopping and joining before the checks ends the poller whether or not it saw the file, and
    // `request` stays alive while the poller uses it.
    pauser.request_stop();
    pauser.join();
    const auto* report = paused.last_as<RepairPaused>();
    ASSERT_NE(report, nullptr) << paused.failure();
    // Compares the whole pause report at once.
    EXPECT_EQ(*report, (RepairPaused{1, 2}));
    EXPECT_EQ(read_all(world.game / "bin/render.dll"), qor::testing::client_1_0_2().at("bin/render.dll"));
    EXPECT_FALSE(std::filesystem::exists(world.game / "data/world.dat"));
    // The interrupted world.dat leaves neither the file nor its temp file behind.
    EXPECT_FALSE(std::filesystem::exists(extraction_temp_path(world.game / "data/world.dat")));

    // Restores full-speed delivery for the resumed run.
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("none"), "/client/");
    const auto resumed = world.run(true);
    const auto* done = resumed.last_as<RepairFinished>();
    ASSERT_NE(done, nullptr) << resumed.failure();
    // Only world.dat is left to fetch, so exactly one file is repaired.
    EXPECT_EQ(done->files_repaired, 1u);
    EXPECT_EQ(without_state(qor::testing::tree_of(world.game)), qor::testing::client_1_0_2());
}

// Room on the game folder's disk: an install, a patch run (whole and delta)
// and a repair against the reference services each stop, naming what they
// need and what is free, before fetching what would not fit, and leave the
// folder as it was. The free space the check reads is set by the test.
#include <gtest/gtest.h>

#include <numeric>

#include "archive/free_space.hpp"
#include "archive/state_files.hpp"
#include "runtime/task_runtime.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/client_version.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor;
using namespace qor::updater;
using namespace qor::archive;
using namespace qor::documents;
using namespace std::chrono_literals;
using qor::testing::Publisher;
using qor::testing::run_to_end;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::Tree;

namespace {

// What the disk says is free, for as long as this lives.
class FreeSpace {
public:
    // Installs one global override that answers every free-space query, for any path, with `bytes`
    // until this object is destroyed; the first test relies on this by closing the scope of its
    // first instance before making the second.
    explicit FreeSpace(std::uint64_t bytes) {
        archive::testing::set_free_space_override([bytes](const std::filesystem::path&) { return bytes; });
    }
    // Resetting to an empty function ends the override, so only one instance should live at a
    // time: with two alive, the later one wins and the first to die clears it for both.
    ~FreeSpace() { archive::testing::set_free_space_override({}); }
    // Copying is deleted because each copy's destructor would clear the shared override, possibly
    // while the original still expects it.
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;
};

// Adds up the size of each entry's second member, the file contents, starting from a 64-bit zero
// so large trees do not overflow a narrower type; an empty tree gives 0.
std::uint64_t bytes_of(const Tree& tree) {
    return std::accumulate(tree.begin(), tree.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& file) { return sum + file.second.size(); });
}

// Versions 1.0.0 to 1.0.2 published (with deltas when asked), and a game folder.
struct SpaceWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    // Declared after `root` because it is initialised from it, and members are initialised in
    // declaration order.
    std::filesystem::path game = root / "game";
    // Dereferences the created runtime without checking it, on two workers; every job the world
    // runs shares it.
    std::unique_ptr<runtime::TaskRuntime> rt = *runtime::TaskRuntime::create(2);

    // Publishing happens before the Realm is built so that the services start over a publish
    // folder that already holds all three versions.
    explicit SpaceWorld(bool delta = false) {
        qor::testing::publish_three_versions(publisher, delta);
        realm = std::make_unique<Realm>(false, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
    }
    // ASSERT_TRUE in a void helper only returns from this helper on failure; the calling test goes
    // on unless it checks for fatal failures.
    void install(const Tree& tree, const std::string& version) const {
        qor::testing::write_tree(game, tree);
        ASSERT_TRUE(write_client_version(game, version).has_value());
    }
    // The short timeouts make a request that hangs or stalls fail within a few seconds instead of
    // holding up the test.
    TransferSettings transfer() const {
        TransferSettings t;
        t.timings.package_head_timeout = 2s;
        t.timings.package_stall_timeout = 2s;
        t.timings.probe_connect_timeout = 1s;
        t.timings.probe_timeout = 2s;
        return t;
    }
    // The patches after 1.0.0, as the update service lists them.
    std::vector<PatchItem> patches() const {
        const auto checked =
            run_to_end(&run_version_check, VersionCheckRequest{realm->url, "1.0.0", game, transfer()}, *rt);
        const auto* found = checked.last_as<VersionChecked>();
        // EXPECT rather than ASSERT, since the function returns a value; on failure it gives an
        // empty list, and the caller's size assertion then stops the test.
        EXPECT_NE(found, nullptr) << checked.failure();
        return found ? found->patches : std::vector<PatchItem>{};
    }
    qor::testing::UpdateReports patch_run(std::vector<PatchItem> patches) const {
        return run_to_end(&run_patch_update,
                          PatchRunRequest{realm->url, realm->url + "/client/manifest.json", {}, std::move(patches),
                                          game, transfer()},
                          *rt);
    }
    qor::testing::UpdateReports full_install() const {
        FullInstallRequest r;
        r.manifest_url = realm->url + "/client/manifest.json";
        r.game_dir = game;
        r.transfer = transfer();
        return run_to_end(&run_full_install, r, *rt);
    }
    qor::testing::UpdateReports repair() const {
        RepairRequest r;
        r.update_api_url = realm->url;
        r.manifest_url = realm->url + "/client/manifest.json";
        r.game_dir = game;
        r.transfer = transfer();
        return run_to_end(&run_client_repair, r, *rt);
    }
    // The paths of the GET requests the services answered since the last look.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& r : realm->server->requests()) {
            if (r.method == "GET") paths.push_back(r.path);
        }
        // Clearing the log makes each call return only requests made since the previous call;
        // tests call it and discard the result to start a fresh count.
        realm->server->clear_requests();
        return paths;
    }
};

// Returns null unless the last report is an UpdateFailed whose failure holds NotEnoughSpace; any
// other ending, including success, gives null.
const failure::NotEnoughSpace* lack_of(const qor::testing::UpdateReports& reports) {
    const auto* failed = reports.last_as<UpdateFailed>();
    return failed ? std::get_if<failure::NotEnoughSpace>(&failed->failure) : nullptr;
}

bool any_starting(const std::vector<std::string>& paths, std::string_view prefix) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

}  // namespace

// With 100 KiB free, the install must stop before fetching any package and leave the folder empty.
// With free space exactly equal to the need it then reports, the install must succeed, so the
// check passes when free equals needed.
TEST(DiskSpace, AnInstallThatWouldNotFitFetchesNoPackageAndOneThatFitsJustDoes) {
    SpaceWorld world;
    const Tree client = qor::testing::client_1_0_0();
    std::uint64_t needed = 0;
    {
        const FreeSpace free(100 * 1024);
        const auto reports = world.full_install();
        const auto* lack = lack_of(reports);
        ASSERT_NE(lack, nullptr) << reports.failure();
        EXPECT_EQ(lack->available, 100u * 1024);
        // At least the unpacked client, at most that and every package besides.
        std::uint64_t packages = 0;
        // Totals every published package file, so the stated need can be bounded between the
        // unpacked client and the client plus all archives.
        for (const auto& e : std::filesystem::directory_iterator(world.publisher.publish / "client" / "packages")) {
            packages += e.file_size();
        }
        EXPECT_GE(lack->needed, bytes_of(client));
        EXPECT_LE(lack->needed, bytes_of(client) + packages);
        needed = lack->needed;
        EXPECT_FALSE(any_starting(world.fetched(), "/client/packages/")) << "a package was fetched";
        EXPECT_TRUE(qor::testing::tree_of(world.game).empty());
    }
    // Made only after `free` above has been destroyed, so this is the sole override in force.
    const FreeSpace exactly(needed);
    const auto reports = world.full_install();
    ASSERT_NE(reports.last_as<InstallFinished>(), nullptr) << reports.failure();
    EXPECT_TRUE(qor::testing::client_files_of(world.game) == client);
}

TEST(DiskSpace, APatchRunStopsBeforeWhatWouldNotFitAndLeavesTheClientAsItWas) {
    // A patch without a listed size counts as 0, and so does one without a delta; the asserts
    // below make sure the first patch has a real size.
    const auto archive_size = [](const PatchItem& p) { return p.size.value_or(0); };
    const auto delta_size = [](const PatchItem& p) { return p.delta ? p.delta->size.value_or(0) : 0; };
    struct Case {
        std::string name;
        bool delta;
        // The free space, from the first patch as the service lists it.
        std::function<std::uint64_t(const PatchItem&)> free;
        // What the stop names as needed, from the same patch; 0: more than the 24 MiB file it brings.
        std::function<std::uint64_t(const PatchItem&)> needed;
        // The paths under /patches/ that each run fetches, in order: none when the first check
        // stops it, or the archive or delta that came before a later check failed.
        std::vector<std::string> fetched;  // of the patch host's paths
    } cases[] = {
        {"the archive itself", false, [&](const PatchItem& p) { return archive_size(p) - 1; }, archive_size, {}},
        {"what the archive unpacks to, known once it is here", false, [](const PatchItem&) { return 1u << 20; },
         nullptr, {"/patches/1.0.1.zip"}},
        {"the delta archive", true, [&](const PatchItem& p) { return delta_size(p) - 1; }, delta_size, {}},
        // Its rebuilt files stand beside the old ones until all are ready: the
        // patch is taken whole instead, which does not fit either.
        {"what the delta rebuilds", true, [](const PatchItem&) { return 1u << 20; }, nullptr,
         {"/patches/1.0.1.delta.zip", "/patches/1.0.1.zip"}},
    };
    // Each case gets a fresh world so that the request log, folder and published deltas do not
    // carry over from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpaceWorld world(c.delta);
        world.install(qor::testing::client_1_0_0(), "1.0.0");
        const auto patches = world.patches();
        ASSERT_EQ(patches.size(), 2u);
        ASSERT_GT(archive_size(patches[0]), 0u);
        ASSERT_EQ(delta_size(patches[0]) > 0, c.delta);
        (void)world.fetched();

        // For example, a listed archive of N bytes gives N - 1 free, one byte short, so that check
        // alone must stop the run.
        const std::uint64_t free = c.free(patches[0]);
        const FreeSpace space(free);
        const auto reports = world.patch_run(patches);
        const auto* lack = lack_of(reports);
        ASSERT_NE(lack, nullptr) << reports.failure();
        EXPECT_EQ(lack->available, free);
        if (c.needed) {
            EXPECT_EQ(lack->needed, c.needed(patches[0]));
        } else {
            // Cases without a `needed` function only bound the need: it must exceed the 24 MiB
            // file the patch brings.
            EXPECT_GT(lack->needed, 24u << 20);
        }
        std::vector<std::string> patch_paths;
        for (const auto& p : world.fetched()) {
            if (p.starts_with("/patches/")) patch_paths.push_back(p);
        }
        EXPECT_EQ(patch_paths, c.fetched);
        EXPECT_EQ(read_client_version(world.game, "none"), "1.0.0");
        // Any leftover archive, temporary or changed file makes the tree differ from the client
        // plus its version file.
        EXPECT_TRUE(qor::testing::tree_of(world.game) ==
                    [] {
                        Tree t = qor::testing::client_1_0_0();
                        t[".qor-client-version"] = "1.0.0";
                        return t;
                    }())
            << "the folder changed, or an archive or temporary stayed";
    }
}

TEST(DiskSpace, ARepairStopsBeforeFetchingFilesThatWouldNotFit) {
    SpaceWorld world;
    world.install(qor::testing::client_1_0_2(), "1.0.2");
    // Removing the large file leaves the repair something over 24 MiB to fetch, far more than the
    // 1 MiB made free.
    std::filesystem::remove(world.game / "data" / "big.pak");
    const auto before = qor::testing::tree_of(world.game);
    const FreeSpace free(1 << 20);
    const auto reports = world.repair();
    const auto* lack = lack_of(reports);
    ASSERT_NE(lack, nullptr) << reports.failure();
    EXPECT_EQ(lack->available, 1u << 20);
    EXPECT_GT(lack->needed, 24u << 20);
    EXPECT_TRUE(qor::testing::tree_of(world.game) == before) << "a file, copy or temporary was left";
}

TEST(DiskSpace, TheStopNamesBothSizesInEveryLanguage) {
    // The first member is the need and the second the free space: 3 GiB shows as 3.00 GB and 512
    // MiB as 512.0 MB, so units step by 1024, with two decimals for GB and one for MB.
    const Failure lack = failure::NotEnoughSpace{3u << 30, 512u << 20};
    const std::pair<const texts::StatusTexts*, std::string> cases[] = {
        {&texts::kEnglishStatus, "Not enough disk space for the game folder: 3.00 GB needed, 512.0 MB free"},
        {&texts::kSimplifiedChineseStatus, "游戏目录所在磁盘空间不足：需要 3.00 GB，可用 512.0 MB"},
        {&texts::kTraditionalChineseStatus, "遊戲資料夾所在磁碟空間不足：需要 3.00 GB，可用 512.0 MB"},
        {&texts::kJapaneseStatus, "ゲームフォルダーのディスク空き容量が足りません：必要 3.00 GB、空き 512.0 MB"},
        {&texts::kKoreanStatus, "게임 폴더의 디스크 여유 공간이 부족합니다: 필요 3.00 GB, 여유 512.0 MB"},
    };
    for (const auto& [words, text] : cases) EXPECT_EQ(failure_text(lack, *words), text);
}

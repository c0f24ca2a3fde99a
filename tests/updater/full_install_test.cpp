// The full-client install against the reference content service over HTTPS,
// on four loopback addresses with routes pinned to them, and the manifest,
// address and progress rules it relies on.
#include <gtest/gtest.h>

#include <thread>

#include "documents/manifest.hpp"
#include "runtime/task_runtime.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "support/update_events.hpp"
#include "updater/client_version.hpp"
#include "updater/full_install.hpp"
#include "updater/install_progress.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor;
using namespace qor::updater;
using namespace qor::archive;
using namespace qor::documents;
using namespace std::chrono_literals;
using qor::testing::run_to_end;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::Tree;
using qor::testing::wait_until;

namespace {

// A client of several packages (64 KiB each) with files big and small.
Tree install_client() {
    Tree t;
    // Six 90000-byte files from differing seeds (100 to 105), each larger than one 64 KiB package,
    // so the test below can require at least eight packages from this tree.
    for (int i = 0; i < 6; ++i) t["data/part" + std::to_string(i) + ".bin"] = qor::testing::random_bytes(90000, 100 + i);
    t["QOR.exe"] = qor::testing::random_bytes(50000, 7);
    t["Script.zpk"] = std::string(20000, 'z');
    // A path and content outside ASCII, compared byte for byte by expect_installed, so names must
    // survive publishing, transfer and unpacking unchanged.
    t["文本/说明.txt"] = "说明";
    return t;
}

// One install scene: a publisher holding install_client as version 2.0.0, a Realm serving it, an
// empty game folder and a runtime. Each test builds its own, so faults and request logs never
// cross tests.
struct InstallWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    // Relies on member order: root is declared, and so constructed, before game. Moving game above
    // root would build the path from an unconstructed TempDir.
    std::filesystem::path game = root / "game";
    std::unique_ptr<runtime::TaskRuntime> rt = *runtime::TaskRuntime::create(2);

    explicit InstallWorld(const std::string& package_size = "64KiB") {
        // Publishing comes before the Realm is built, because the Realm's options point
        // publish_dir at what the publisher wrote.
        publisher.client(install_client(), "2.0.0", package_size);
        realm = std::make_unique<Realm>(true, [&](devserver::ServerOptions& o) {
            o.publish_dir = publisher.publish;
            o.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        });
        std::filesystem::create_directories(game);
    }

    std::string manifest_url() const { return realm->url + "/client/manifest.json"; }
    // Short timeouts and 20 ms retry delays keep the stalling, cutting and failing cases to
    // seconds. ca_file makes the client trust the Realm's own TLS certificate.
    TransferSettings transfer() const {
        TransferSettings t;
        t.ca_file = realm->tls->ca_cert;
        t.timings.package_head_timeout = 2s;
        t.timings.package_stall_timeout = 1s;
        t.timings.retry_after_connect_failure = 20ms;
        t.timings.retry_after_bad_status = 20ms;
        t.timings.retry_after_broken_transfer = 20ms;
        t.timings.progress_interval = 50ms;
        t.timings.probe_connect_timeout = 1s;
        t.timings.probe_timeout = 2s;
        t.timings.lookup_limit = 1s;
        return t;
    }
    // Routes: the three extra addresses as preferred nodes (and the direct one).
    FullInstallRequest request(std::vector<std::string> nodes = {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
                               std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false)) const {
        // Aggregate order: manifest URL, nodes, game folder, pause flag, transfer settings.
        // Passing {} for nodes leaves only the direct route, and the default pause flag starts
        // false and is never set.
        return {manifest_url(), std::move(nodes), game, std::move(pause), transfer()};
    }
    qor::testing::UpdateReports install(const FullInstallRequest& r) {
        // Runs the whole install on this world's runtime through run_to_end and returns every
        // report it sent.
        return run_to_end(&run_full_install, r, *rt);
    }
    // An empty address applies the fault on every address. The default prefix limits it to package
    // downloads, so the manifest is still served normally.
    void fault(const std::string& address, const std::string& words, const std::string& prefix = "/client/packages/") {
        realm->server->set_fault(address, *devserver::parse_delivery_fault(words), prefix);
    }
    // Only the top level of the game folder is scanned. Part files (".qor-pkg-" prefix) and the
    // install-state file count as leftovers there.
    std::vector<std::string> part_files() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(game)) {
            const auto name = e.path().filename().string();
            if (name.starts_with(".qor-pkg-") || name == ".qor-install-state.json") found.push_back(name);
        }
        return found;
    }
    ClientManifest manifest() const {
        // Re-read and parsed on each call, so it reflects edits made to the published file. The
        // dereference assumes the publisher's manifest always parses.
        return *parse_client_manifest(qor::testing::read_text(publisher.publish / "client" / "manifest.json"));
    }
    std::size_t package_count() const { return manifest().packages.size(); }
    void expect_installed() const {
        // "none" is only the fallback for a missing version file, so a run that never wrote 2.0.0
        // fails here.
        EXPECT_EQ(read_client_version(game, "none"), "2.0.0");
        EXPECT_TRUE(qor::testing::client_files_of(game) == install_client()) << "the tree differs from the publisher's";
        EXPECT_TRUE(part_files().empty()) << ::testing::PrintToString(part_files());
    }
};

}  // namespace

TEST(InstallProgress, CountsTheBytesOnDiskAndWordsTheTimeLeft) {
    // Two packages of sizes 10 and 20. Package 1's digest "AB" is upper case, and its path starts
    // with "/" while package 2's does not.
    const auto m = parse_client_manifest(
        R"({"version":"3.0","packages":[{"id":"1","path":"/a.zip","size":10,"sha256":"AB"},)"
        R"({"id":"2","path":"b.zip","size":20,"sha256":"cd"}]})");
    ASSERT_TRUE(m.has_value()) << m.error();
    // Bytes on disk: done packages whole (digest in any letter case), partial
    // files up to their package's size.
    TempDir game;
    // A part file of 25 bytes for package 2, five more than its manifest size.
    qor::testing::write_text(package_part_path(game.path(), "2"), std::string(25, 'x'));
    // "ab" matches "AB" ignoring case, so package 1 counts whole (10). The 25-byte part file is
    // capped at package 2's size (20), giving 30.
    EXPECT_EQ(bytes_on_disk(*m, InstallState{"3.0", {{"1", "ab"}}}, game.path()), 10u + 20u);
    // A digest that does not match leaves package 1 uncounted, and it has no part file, so only
    // the capped 20 remain.
    EXPECT_EQ(bytes_on_disk(*m, InstallState{"3.0", {{"1", "other"}}}, game.path()), 20u);

    const auto& zh = qor::texts::kSimplifiedChineseStatus;
    EXPECT_EQ(remaining_time_text(59, zh), "59秒");
    // 125 = 2×60 + 5 gives "2分5秒". The next case, 3725 = 3600 + 120 + 5, gives "1时2分": once hours
    // show, the seconds are dropped.
    EXPECT_EQ(remaining_time_text(125, zh), "2分5秒");
    EXPECT_EQ(remaining_time_text(3725, zh), "1时2分");
}

TEST(FullInstall, InstallsThroughPinnedRoutesAndTheProbeSeesWhatIsOnDisk) {
    InstallWorld world;
    const std::size_t count = world.package_count();
    ASSERT_GE(count, 8u);
    // The probe runs against the still-empty folder with a single preferred node, so nothing is on
    // disk yet.
    const auto probed = run_to_end(&run_install_probe,
                                   InstallProbeRequest{world.manifest_url(), {"127.0.0.2"}, world.game, world.transfer()},
                                   *world.rt);
    // Exactly two events: the status line and the InstallProbed result.
    ASSERT_EQ(probed.events.size(), 2u);
    EXPECT_EQ(probed.statuses().front(), "正在优选 Cloudflare 加速节点并获取客户端信息...");
    const auto* found = probed.last_as<InstallProbed>();
    ASSERT_NE(found, nullptr) << probed.failure();
    EXPECT_EQ(found->target_version, "2.0.0");
    EXPECT_EQ(found->package_count, count);
    EXPECT_EQ(found->bytes_on_disk, 0u);

    const auto reports = world.install(world.request());
    ASSERT_NE(reports.last_as<InstallFinished>(), nullptr) << reports.failure();
    const auto progress = reports.all<InstallProgress>();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(reports.statuses().front(), "正在测速优选 Cloudflare 国内加速节点...");
    // No progress report may claim more than 0.995, even for the last package.
    for (const auto& p : progress) EXPECT_LE(p.fraction, 0.995f);
    world.expect_installed();
    // The packages came through the pinned extra addresses.
    std::size_t pinned = 0;
    for (const auto& r : world.realm->server->requests()) {
        if (r.method == "GET" && r.path.starts_with("/client/packages/") && r.local_address != "127.0.0.1") ++pinned;
    }
    EXPECT_GT(pinned, 0u);

    // Everything done and nothing partial: no transfer, straight to the end.
    qor::testing::write_text(world.game / ".qor-install-state.json", "");
    InstallState all_done{"1.0.0", {}};
    for (const auto& p : world.manifest().packages) all_done.completed[p.id] = p.sha256;
    ASSERT_TRUE(save_install_state(world.game, all_done).has_value());
    world.realm->server->clear_requests();
    // No preferred nodes this time, and the request log was cleared just before, so any package
    // GET counted below belongs to this run.
    const auto again = world.install(world.request({}));
    ASSERT_NE(again.last_as<InstallFinished>(), nullptr) << again.failure();
    for (const auto& r : world.realm->server->requests()) EXPECT_FALSE(r.path.starts_with("/client/packages/")) << r.path;
    // The state file is gone after a finished install.
    EXPECT_FALSE(std::filesystem::exists(install_state_path(world.game)));
}

TEST(FullInstall, FailingRoutesAreLeftForTheHealthyOnes) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> faults;  // address, fault words
    } cases[] = {
        {"a stalling and a cutting route", {{"127.0.0.2", "stall-after=20000"}, {"127.0.0.3", "cut-after=30000"}}},
        {"two routes answering 503", {{"127.0.0.2", "status=503"}, {"127.0.0.4", "status=503"}}},
        {"a server ignoring ranges everywhere, with partial files on disk", {{"*", "ignore-range"}}},
        {"two routes trickling a few bytes, never quite silent", {{"127.0.0.2", "rate=100"}, {"127.0.0.3", "rate=100"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallWorld world;
        // "*" becomes the empty address, which fault() applies on every address.
        for (const auto& [address, words] : c.faults) world.fault(address == "*" ? "" : address, words);
        // Only the ignore-range case starts with "*", so checking the front entry is enough to
        // single it out.
        if (c.faults.front().first == "*") {
            // Half of every package already there: each download asks for the rest.
            const ClientManifest manifest = world.manifest();
            for (const auto& p : manifest.packages) {
                // Reads each published package and writes its first half (size / 2, rounded down)
                // as the part file, so every download starts as a ranged request.
                const std::string bytes = qor::testing::read_text(world.publisher.publish / p.path);
                qor::testing::write_text(package_part_path(world.game, p.id), bytes.substr(0, bytes.size() / 2));
            }
        }
        const auto reports = world.install(world.request());
        ASSERT_NE(reports.last_as<InstallFinished>(), nullptr) << reports.failure();
        world.expect_installed();
        if (c.faults.front().first == "*") {
            bool ranged_and_restarted = false;
            for (const auto& r : world.realm->server->requests()) {
                // A request that carried a Range but was answered 200 got the whole file.
                // expect_installed has already shown the result was written correctly despite
                // that.
                ranged_and_restarted = ranged_and_restarted || (r.range && r.status == 200);
            }
            EXPECT_TRUE(ranged_and_restarted) << "no resumed request was answered with the whole file";
        }
    }
}

TEST(FullInstall, UnrecoverablePackagesEndTheInstallWithTheFirstFailure) {
    struct Case {
        std::string name;
        std::string fault;
        std::string reason;  // what follows "下载分包 <id> 失败: "
    } cases[] = {
        {"eight mismatching downloads", "corrupt", "分包 {} SHA-256 校验不一致，正在重下"},
        {"416 every time deletes the partial file and charges no route", "status=416", "未知网络错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One package, which the checks below name "001".
        InstallWorld world("1MiB");  // one package
        world.fault("", c.fault);
        // A partial file to be deleted by the 416 answer.
        qor::testing::write_text(package_part_path(world.game, "001"), "partial");
        qor::testing::LogRecorder logs;
        const auto reports = world.install(world.request({}));
        const std::string failure = reports.failure();
        // fmt::runtime is needed because the reason is not a compile-time format string. "分包 {}
        // SHA-256…" becomes "分包 001 SHA-256…", and the 416 reason has no placeholder, so it passes
        // through unchanged.
        const std::string expected = "下载分包 001 失败: " + fmt::format(fmt::runtime(c.reason), "001");
        EXPECT_EQ(failure, expected);
        // The version file was never written, so the fallback "none" is read.
        EXPECT_EQ(read_client_version(world.game, "none"), "none");
        if (c.fault == "corrupt") {
            // Every failed attempt is in the log, with its route and the library's sentence.
            for (int k = 1; k <= 8; ++k) {
                // Attempts are numbered 1 to 8 in the log, each with the route it used.
                EXPECT_TRUE(logs.contains_substring("Package 001: attempt " + std::to_string(k) +
                                                    " of 8 on route ")) << k;
            }
            EXPECT_TRUE(logs.contains_substring("failed: error sending request for url ("));
        }
        if (c.fault == "status=416") {
            EXPECT_FALSE(std::filesystem::exists(package_part_path(world.game, "001")));
            // Of the package GETs, exactly eight are expected, and only one of them carries a
            // Range: the first, resuming the "partial" file.
            std::size_t ranged = 0, gets = 0;
            for (const auto& r : world.realm->server->requests()) {
                if (r.method != "GET" || !r.path.starts_with("/client/packages/")) continue;
                ++gets;
                if (r.range) ++ranged;
            }
            EXPECT_EQ(gets, 8u);
            EXPECT_EQ(ranged, 1u) << "after the 416 every attempt starts from the beginning";
        }
    }

    // Two packages failing at about the same time: one text, the first.
    InstallWorld two("64KiB");
    two.fault("", "corrupt");
    const std::string failure = two.install(two.request({})).failure();
    EXPECT_TRUE(failure.starts_with("下载分包 ")) << failure;
    // The first "下载分包" sits at byte 0. Each of its characters takes three bytes in UTF-8, so a
    // search from byte 3 can only find a second occurrence.
    EXPECT_EQ(failure.find("下载分包", 3), std::string::npos) << "more than one failure text: " << failure;
}

TEST(FullInstall, PauseKeepsTheBytesAndTheNextRunResumesWithARange) {
    InstallWorld world("1MiB");
    world.fault("", "rate=200000");  // slow enough to pause mid-transfer
    auto pause = std::make_shared<std::atomic<bool>>(false);
    qor::testing::UpdateReports paused;
    // The install runs on its own thread so the test can raise the pause flag mid-transfer. paused
    // is written there and read only after join.
    std::thread installing([&] { paused = world.install(world.request({}, pause)); });
    const auto part = package_part_path(world.game, "001");
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        // file_size with an error_code returns the largest uintmax_t on failure, which is above
        // 100000, so the !ec check is what keeps a missing file from passing.
        return std::filesystem::file_size(part, ec) > 100000 && !ec;
    }, 20s));
    // Timed from the store until the install thread has returned.
    const auto asked = std::chrono::steady_clock::now();
    pause->store(true);
    installing.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << "pause answers within a second";
    const auto* stopped = paused.last_as<InstallPaused>();
    ASSERT_NE(stopped, nullptr) << paused.failure();
    const std::string status = paused_text(*stopped, qor::texts::kSimplifiedChineseStatus);
    // "0/1": none of the single package had finished when the pause took effect.
    EXPECT_TRUE(status.starts_with("已暂停下载 (0/1 · ")) << status;
    const auto kept = std::filesystem::file_size(part);
    EXPECT_GT(kept, 100000u);

    // Faults and the request log are cleared and the flag lowered, so the second run goes at full
    // speed and only its own requests are inspected.
    world.realm->server->clear_faults();
    world.realm->server->clear_requests();
    pause->store(false);
    const auto resumed = world.install(world.request({}, pause));
    ASSERT_NE(resumed.last_as<InstallFinished>(), nullptr) << resumed.failure();
    world.expect_installed();
    bool continued = false;
    for (const auto& r : world.realm->server->requests()) {
        // The resumed request must ask from exactly the kept size, for example "bytes=123456-" for
        // 123456 kept bytes, and be answered 206.
        continued = continued || (r.range == "bytes=" + std::to_string(kept) + "-" && r.status == 206);
    }
    EXPECT_TRUE(continued) << "the second run did not continue the partial file";
}

TEST(FullInstall, ShuttingDownDuringADownloadStopsWithinASecond) {
    InstallWorld world("1MiB");
    world.fault("", "rate=100000");
    std::atomic<bool> started{false};
    // The task gets the runtime's stop token and passes it straight into run_full_install. Nobody
    // reads the channel, and the result is discarded; only the stop timing is measured.
    world.rt->spawn([&](std::stop_token stop) {
        auto [tx, rx] = runtime::make_channel<UpdateEvent>();
        started = true;
        (void)run_full_install(world.request({}), ProgressSender(tx), *world.rt, stop);
    });
    // Waits until the download has written its first bytes, so the shutdown lands mid-transfer.
    // The !ec check guards against the error value of file_size.
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return started && std::filesystem::file_size(package_part_path(world.game, "001"), ec) > 0 && !ec;
    }, 20s));
    const auto asked = std::chrono::steady_clock::now();
    // Shutdown must return within 1500 ms, which requires the running install to notice its stop
    // token.
    world.rt->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
}

TEST(FullInstall, FilesSharingAStemInDifferentPackagesInstallWhole) {
    // "m07.idx" and "m07.pak" land in different packages that the workers
    // unpack at the same time; every file must hold its own bytes, every run.
    Tree client;
    // 24 stems, each with an .idx and a .pak of different sizes (150000+i and 160000+i bytes) and
    // distinct seeds, so any byte mixed in from a neighbouring file shows in the comparison.
    for (int i = 0; i < 24; ++i) {
        const std::string stem = fmt::format("data/m{:02}", i);
        client[stem + ".idx"] = qor::testing::random_bytes(150000 + i, 200 + i);
        client[stem + ".pak"] = qor::testing::random_bytes(160000 + i, 300 + i);
    }
    client["QOR.exe"] = "exe";
    client["Script.zpk"] = "zpk";
    Publisher publisher;
    publisher.client(client, "2.0.0", "512KiB");
    Realm realm(true, [&](devserver::ServerOptions& o) {
        o.publish_dir = publisher.publish;
        o.listen = {"127.0.0.1", "127.0.0.2"};
    });
    auto rt = *runtime::TaskRuntime::create(2);
    // Four rounds, each into a fresh folder, to catch an ordering between workers that only
    // happens some of the time.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TempDir root;
        TransferSettings transfer;
        transfer.ca_file = realm.tls->ca_cert;
        const FullInstallRequest request{realm.url + "/client/manifest.json", {"127.0.0.2"}, root.path(),
                                         std::make_shared<std::atomic<bool>>(false), transfer};
        const auto reports = run_to_end(&run_full_install, request, *rt);
        ASSERT_NE(reports.last_as<InstallFinished>(), nullptr) << reports.failure();
        EXPECT_TRUE(qor::testing::client_files_of(root.path()) == client) << "a file holds bytes not its own";
    }
}

TEST(FullInstall, APackageLargerThanItsManifestSizeNeverGrowsPastIt) {
    InstallWorld world("1MiB");  // one package
    // The manifest promises less than the host sends.
    const auto manifest_path = world.publisher.publish / "client" / "manifest.json";
    ClientManifest manifest = world.manifest();
    // 5000 bytes less than the real size of the one package.
    const std::uint64_t promised = manifest.packages.front().size - 5000;
    std::string text = qor::testing::read_text(manifest_path);
    // Rewrites the number in the manifest text, for example a size of 900000 becomes 895000. The
    // ASSERT confirms the publisher wrote it as "size": N with a space, or the replace would find
    // nothing.
    const std::string real_size = "\"size\": " + std::to_string(manifest.packages.front().size);
    ASSERT_NE(text.find(real_size), std::string::npos) << text;
    text.replace(text.find(real_size), real_size.size(), "\"size\": " + std::to_string(promised));
    qor::testing::write_text(manifest_path, text);

    std::atomic<std::uint64_t> largest{0};
    std::atomic<bool> done{false};
    // Samples the part file's size every millisecond and keeps the largest seen. Only this thread
    // writes largest.
    std::thread watch([&] {
        // Bounded by the install below, which ends after eight attempts.
        while (!done) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(package_part_path(world.game, "001"), ec);
            if (!ec && size > largest) largest = size;
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto reports = world.install(world.request({}));
    // Set only after the install has returned, then joined before largest is read.
    done = true;
    watch.join();
    EXPECT_EQ(reports.failure(),
              fmt::format("下载分包 001 失败: 分包 001 超出清单所写的 {} 字节，正在重下", promised));
    EXPECT_LE(largest.load(), promised);
    // Progress reports must also never count more bytes than promised.
    for (const auto& p : reports.all<InstallProgress>()) EXPECT_LE(p.bytes_done, promised);
}

TEST(FullInstall, AManifestRouteFailingBeforeItsAnswerGivesWayToTheNext) {
    InstallWorld world;
    // Every route closes the manifest request without an answer: each is
    // tried in turn, and the last one's failure is named.
    world.fault("", "empty-reply", "/client/manifest.json");
    world.realm->server->clear_requests();
    const auto none = fetch_manifest(world.manifest_url(), {"127.0.0.2", "127.0.0.3"}, world.transfer(), {});
    ASSERT_FALSE(none.has_value());
    const std::string none_text = failure_text(none.error(), qor::texts::kSimplifiedChineseStatus);
    EXPECT_TRUE(none_text.starts_with("拉取客户端清单失败：")) << none_text;
    std::size_t gets = 0;
    for (const auto& r : world.realm->server->requests()) gets += r.method == "GET" && r.path == "/client/manifest.json";
    // At least three GETs show the fetch kept trying routes after the first one failed.
    EXPECT_GE(gets, 3u) << "a route failing before its answer ended the whole fetch";

    // One healthy route among them is found.
    world.fault("127.0.0.3", "none", "/client/manifest.json");
    const auto found = fetch_manifest(world.manifest_url(), {"127.0.0.2", "127.0.0.3"}, world.transfer(), {});
    ASSERT_TRUE(found.has_value()) << failure_text(found.error(), qor::texts::kSimplifiedChineseStatus);
    EXPECT_EQ(found->manifest.version, "2.0.0");

    // A body that breaks after a 2xx head ends the fetch with the client's text.
    world.realm->server->clear_faults();
    world.fault("", "cut-after=10", "/client/manifest.json");
    world.realm->server->clear_requests();
    const auto cut = fetch_manifest(world.manifest_url(), {"127.0.0.2", "127.0.0.3"}, world.transfer(), {});
    ASSERT_FALSE(cut.has_value());
    const std::string cut_text = failure_text(cut.error(), qor::texts::kSimplifiedChineseStatus);
    EXPECT_EQ(cut_text, "连接中断，请检查网络连接，然后重试");
    gets = 0;
    for (const auto& r : world.realm->server->requests()) gets += r.method == "GET" && r.path == "/client/manifest.json";
    // A single GET: a body breaking after a 2xx head ends the fetch with no other route tried.
    EXPECT_EQ(gets, 1u);
}

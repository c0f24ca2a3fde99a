// The patch run against a scripted patch host on loopback, with real archives.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "archive/state_files.hpp"
#include "crypto/digest.hpp"
#include "runtime/task_runtime.hpp"
#include "support/file_tree.hpp"
#include "support/loopback_server.hpp"
#include "support/update_events.hpp"
#include "support/zip_fixture.hpp"
#include "test_support.hpp"
#include "updater/client_version.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor::updater;
using namespace qor::archive;
using namespace qor::documents;
using qor::testing::run_to_end;
using qor::testing::LoopbackServer;
using qor::testing::TempDir;
using qor::testing::tree_of;
using qor::testing::write_text;
using qor::testing::write_tree;
using qor::testing::ZipMember;

namespace {

// Serves archives by name, the core-file list, and misbehaves on request.
struct PatchHost {
    LoopbackServer server;
    // Filled by publish under "<version>.zip" and looked up by the name captured after /patches/.
    std::map<std::string, std::string> archives;  // name → bytes
    // An empty list of core-file checks unless a test sets one.
    std::string file_list = R"({"fileChecks":[]})";
    std::atomic<bool> chunked{false};      // no declared length
    std::atomic<bool> trickle{false};      // 64 KiB every 10 ms, so the download lasts long enough to report
    // Guards seen, which the handler appends to from the server's threads.
    std::mutex seen_mutex;
    std::vector<std::string> seen;         // "METHOD path user-agent" of every patch request
    std::atomic<bool> cut_short{false};    // declares more than it sends, then hangs up
    std::atomic<bool> silent{false};       // takes the request and never answers
    std::atomic<bool> crawl{false};        // a few bytes every 50 ms: moving, but far too slow
    std::atomic<bool> released{false};     // ends the silent and crawling answers

    PatchHost() {
        // The flags are tested in a fixed order: silent, crawl, chunked, cut_short, trickle, then
        // a plain answer. When several are set, the earlier one wins. Unknown names get 404.
        server.http().Get("/patches/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(seen_mutex);
                seen.push_back(req.method + " " + req.path + " " + req.get_header_value("User-Agent"));
            }
            const auto it = archives.find(req.matches[1]);
            if (it == archives.end()) {
                res.status = 404;
                return;
            }
            // A copy, captured by value in each content provider below, which runs after this
            // handler has returned.
            const std::string body = it->second;
            if (silent) {
                // Holds the request for at most 600 × 10 ms = 6 s, or until released, then answers
                // 503.
                for (int i = 0; i < 600 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                res.status = 503;
                return;
            }
            if (crawl) {
                // Declares the full length but writes at most 8 bytes per 50 ms. Once released,
                // the provider returns false and the transfer is abandoned.
                res.set_content_provider(body.size(), "application/zip",
                                         [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (released) return false;
                                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                             return sink.write(body.data() + offset,
                                                               std::min<std::size_t>(8, body.size() - offset));
                                         });
                return;
            }
            if (chunked) {
                // No Content-Length: 64 KiB chunks every 10 ms, and done() once the offset reaches
                // the end.
                res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
                });
            } else if (cut_short) {
                // Declares 1000 bytes more than the body. The provider writes the whole body once,
                // then returns false, so the connection closes 1000 bytes short.
                res.set_content_provider(body.size() + 1000, "application/zip",
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (offset >= body.size()) return false;  // hang up
                                             return sink.write(body.data() + offset, body.size() - offset);
                                         });
            } else if (trickle) {
                // Declared length, 64 KiB every 10 ms: the 3 MiB archive in the progress test
                // takes 48 writes, about half a second.
                res.set_content_provider(body.size(), "application/zip",
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                             return sink.write(body.data() + offset,
                                                               std::min<std::size_t>(65536, body.size() - offset));
                                         });
            } else {
                res.set_content(body, "application/zip");
            }
        });
        server.http().Get("/api/v1/client/integrity", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(file_list, "application/json");
        });
        // Started only after both routes are registered.
        server.start();
    }

    // An archive of `files` served at /patches/<name>.
    PatchItem publish(const std::string& version, const std::map<std::string, std::string>& files) {
        // The zip is written to a scratch folder and read back into archives. The folder goes away
        // when publish returns.
        TempDir scratch;
        std::vector<ZipMember> members;
        for (const auto& [name, content] : files) members.push_back({name, content});
        qor::testing::write_zip(scratch / "p.zip", members);
        archives[version + ".zip"] = qor::testing::read_text(scratch / "p.zip");
        // The URL points at this host's /patches route, under the version's name.
        return {version, server.url() + "/patches/" + version + ".zip", "notes " + version, false, std::nullopt};
    }
};

struct PatchRun : ::testing::Test {
    PatchHost host;
    TempDir game;
    std::unique_ptr<qor::runtime::TaskRuntime> runtime = *qor::runtime::TaskRuntime::create(2);
    TransferSettings transfer;

    void SetUp() override {
        // Each test starts from version 1.0.2 with these three files.
        write_tree(game.path(), {{"QOR.exe", "v1 exe"}, {"data/a.pak", "a1"}, {"data/b.pak", "b1"}});
        ASSERT_TRUE(write_client_version(game.path(), "1.0.2").has_value());
        // 800 ms limits let the silent and crawling hosts fail in under a second instead of
        // waiting the host's 6 s.
        transfer.timings.package_head_timeout = std::chrono::milliseconds(800);
        transfer.timings.package_stall_timeout = std::chrono::milliseconds(800);
    }
    // Releases any handler still sleeping in silent or crawl mode, so it returns before the server
    // is torn down.
    void TearDown() override { host.released = true; }

    qor::testing::UpdateReports run(std::vector<PatchItem> patches,
                                    std::string manifest_url = "https://cdn.morvane.example/client/manifest.json",
                                    std::vector<std::string> preferred_nodes = {}) {
        return run_to_end(&run_patch_update,
                          PatchRunRequest{host.server.url(), manifest_url, preferred_nodes, patches, game.path(), transfer},
                          *runtime);
    }
    // Only the top level is scanned for leftovers with the ".qor-patch-" prefix.
    std::vector<std::string> patch_files() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(game.path())) {
            if (e.path().filename().string().starts_with(".qor-patch-")) found.push_back(e.path().filename().string());
        }
        return found;
    }
};

}  // namespace

TEST_F(PatchRun, AppliesEveryPatchInOrderThenVerifies) {
    const auto p3 = host.publish("1.0.3", {{"QOR.exe", "v3 exe"}, {"data/c.pak", "c3"}});
    const auto p4 = host.publish("1.0.4", {{"data/a.pak", "a4"}});
    // One check: QOR.exe must hash to the MD5 of "v3 exe", the content the first patch writes.
    host.file_list = R"({"fileChecks":[{"path":"QOR.exe","md5":")" + qor::crypto::md5_hex("v3 exe") + R"("}]})";
    const auto reports = run({p3, p4});

    const auto* finished = reports.last_as<UpdateFinished>();
    ASSERT_NE(finished, nullptr) << reports.failure();
    EXPECT_EQ(*finished, (UpdateFinished{"1.0.4", true, CoreFileList::Checked}));
    EXPECT_EQ(finished_text(*finished, qor::texts::kSimplifiedChineseStatus), "客户端已更新至最新版本 v1.0.4 · 完整性校验通过");
    EXPECT_EQ(reports.all<VersionChanged>(), (std::vector<VersionChanged>{{"1.0.3"}, {"1.0.4"}}));
    // b.pak is untouched, c.pak was added by the first patch, a.pak was replaced by the second,
    // and the version file holds the last version.
    EXPECT_EQ(tree_of(game.path()),
              (std::map<std::string, std::string>{{".qor-client-version", "1.0.4"}, {"QOR.exe", "v3 exe"},
                                                  {"data/a.pak", "a4"}, {"data/b.pak", "b1"}, {"data/c.pak", "c3"}}));
    EXPECT_TRUE(patch_files().empty());

    // The steps, in order, with their fractions.
    std::vector<std::pair<std::string, float>> steps;
    for (const auto& p : reports.all<Progress>()) {
        const std::string status = reports.text_of(p.step);
        // Download-progress steps are skipped, since how many arrive depends on timing.
        if (!status.starts_with("正在下载补丁")) steps.emplace_back(status, p.fraction);
    }
    // For patch k of n, download starts at (k−1)/n and unpacking at (k−1+0.85)/n. With n = 2 that
    // gives 0, 0.425, 0.5 and 0.925, and the core-file check sits at 1.0.
    const std::vector<std::pair<std::string, float>> expected = {
        {"正在连接并下载补丁 [1/2] v1.0.3...", 0.0f}, {"正在解压应用补丁 [1/2] v1.0.3...", 0.85f / 2},
        {"正在连接并下载补丁 [2/2] v1.0.4...", 0.5f}, {"正在解压应用补丁 [2/2] v1.0.4...", 1.85f / 2},
        {"正在校验核心文件 (1/1)：QOR.exe", 1.0f}};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].first, expected[i].first);
        EXPECT_FLOAT_EQ(steps[i].second, expected[i].second);
    }
}

// The list came from a check made before the run held the folder; another
// launcher applied its first patch in between.
TEST_F(PatchRun, APatchAppliedSinceTheListWasMadeIsNotAppliedAgain) {
    const auto p3 = host.publish("1.0.3", {{"QOR.exe", "v3 exe"}});
    const auto p4 = host.publish("1.0.4", {{"data/a.pak", "a4"}});
    // The folder already holds what the first patch would write and records 1.0.3.
    write_text(game / "QOR.exe", "v3 exe");
    ASSERT_TRUE(write_client_version(game.path(), "1.0.3").has_value());
    const auto reports = run({p3, p4});
    const auto* finished = reports.last_as<UpdateFinished>();
    ASSERT_NE(finished, nullptr) << reports.failure();
    EXPECT_EQ(finished->version, "1.0.4");
    EXPECT_EQ(reports.all<VersionChanged>(), (std::vector<VersionChanged>{{"1.0.4"}}));
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_TRUE(host.seen[0].starts_with("GET /patches/1.0.4.zip ")) << host.seen[0];
    // The numbering counts only the patches still to apply, so the one left is [1/1].
    EXPECT_EQ(reports.statuses().front(), "正在连接并下载补丁 [1/1] v1.0.4...");

    // A folder that records no version is where the check found it, not at
    // the version a missing file reads as.
    std::filesystem::remove(client_version_path(game.path()));
    host.seen.clear();
    const auto p2 = host.publish("1.0.2", {{"data/b.pak", "b2"}});
    const auto whole = run({p2, p3});
    ASSERT_NE(whole.last_as<UpdateFinished>(), nullptr) << whole.failure();
    EXPECT_EQ(whole.all<VersionChanged>(), (std::vector<VersionChanged>{{"1.0.2"}, {"1.0.3"}}));
    EXPECT_EQ(qor::testing::read_text(game / "data" / "b.pak"), "b2");
}

TEST_F(PatchRun, AFailureLeavesTheVersionAtTheLastAppliedPatch) {
    const auto p3 = host.publish("1.0.3", {{"data/a.pak", "a3"}});
    auto p4 = host.publish("1.0.4", {{"data/a.pak", "a4"}});
    // Only this patch's URL is broken, so the run applies 1.0.3, fails on 1.0.4 with a 404 and
    // never reaches 1.0.5.
    p4.download_url += ".missing";
    const auto p5 = host.publish("1.0.5", {{"data/a.pak", "a5"}});
    const auto reports = run({p3, p4, p5});
    EXPECT_EQ(reports.failure(), "下载补丁 [2/3] v1.0.4 失败 (HTTP 404 Not Found)");
    EXPECT_EQ(reports.all<VersionChanged>(), (std::vector<VersionChanged>{{"1.0.3"}}));
    EXPECT_EQ(read_client_version(game.path(), "x"), "1.0.3");
    EXPECT_EQ(qor::testing::read_text(game / "data" / "a.pak"), "a3");
    EXPECT_TRUE(patch_files().empty());
}

TEST_F(PatchRun, EachFailureHasItsMessageAndLeavesNoArchiveBehind) {
    struct Case {
        std::string name;
        // Built inside the loop, so any host flag a case sets applies to its own run. The loop
        // clears the three flags before each call.
        std::function<PatchItem()> make;
        std::string error_prefix;
    } cases[] = {
        {"a published digest that does not match deletes the download",
         [&] {
             auto p = host.publish("1.0.3", {{"data/a.pak", "evil"}});
             // A published digest of other text, so the downloaded archive cannot match it.
             p.sha256 = qor::crypto::sha256_hex("something else");
             return p;
         },
         "补丁 [1/1] v1.0.3 的 SHA-256 校验不一致，已删除下载的文件，请重试"},
        {"a damaged archive", [&] {
             auto p = host.publish("1.0.3", {{"data/a.pak", "a3"}});
             // The archive is replaced after publishing, and the item's URL still points at it.
             host.archives["1.0.3.zip"] = "PK not really a zip";
             return p;
         },
         "解压补丁 [1/1] v1.0.3 失败: "},
        {"an archive escaping the folder", [&] { return host.publish("1.0.3", {{"../escape.txt", "x"}}); },
         "解压补丁 [1/1] v1.0.3 失败: 非法压缩包路径: ../escape.txt"},
        {"a body cut short", [&] {
             host.cut_short = true;
             return host.publish("1.0.3", {{"data/a.pak", std::string(200000, 'z')}});
         },
         "下载中断: 连接中断，请检查网络连接，然后重试"},
        {"no connection", [&] {
             auto p = host.publish("1.0.3", {{"data/a.pak", "a3"}});
             // A port on loopback with nothing listening, expected to be refused.
             p.download_url = "http://127.0.0.1:1/patches/1.0.3.zip";
             return p;
         },
         "下载补丁 [1/1] v1.0.3 网络错误: 服务器拒绝连接"},
        {"a body larger than the published size is cut off", [&] {
             auto p = host.publish("1.0.3", {{"data/a.pak", std::string(200000, 'z')}});
             // A published size 100 bytes below the archive's real length.
             p.size = host.archives["1.0.3.zip"].size() - 100;
             return p;
         },
         "补丁 [1/1] v1.0.3 大于允许的 "},
        {"a host that takes the request and never answers", [&] {
             host.silent = true;
             return host.publish("1.0.3", {{"data/a.pak", "a3"}});
         },
         "下载补丁 [1/1] v1.0.3 网络错误: 连接超时"},
        {"a host sending a few bytes now and then", [&] {
             host.crawl = true;
             return host.publish("1.0.3", {{"data/a.pak", std::string(200000, 'z')}});
         },
         "下载中断: 连接超时，请检查网络连接，然后重试"},
        {"a version that is not a publisher's version text", [&] {
             // A version carrying a newline and a terminal escape. The expected text shows them
             // written out as \n and \x1b.
             return host.publish("1.0.3\n\x1b[2J", {{"data/a.pak", "a3"}});
         },
         "更新服务给出的补丁版本号无效: 1.0.3\\n\\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case publishes under 1.0.3 again, replacing the previous archive, so only the flags
        // need resetting.
        host.cut_short = false;
        host.silent = false;
        host.crawl = false;
        const auto reports = run({c.make()});
        EXPECT_TRUE(reports.failure().starts_with(c.error_prefix)) << reports.failure();
        EXPECT_TRUE(reports.all<VersionChanged>().empty());
        EXPECT_EQ(read_client_version(game.path(), "x"), "1.0.2");
        EXPECT_EQ(qor::testing::read_text(game / "data" / "a.pak"), "a1");
        EXPECT_TRUE(patch_files().empty());
        // Checks the folder above the game folder, where ../escape.txt would land.
        EXPECT_FALSE(std::filesystem::exists(game.path().parent_path() / "escape.txt"));
    }
}

TEST_F(PatchRun, DownloadProgressWithAndWithoutADeclaredLength) {
    // 3 << 20 = 3 MiB of random bytes, so the archive cannot shrink and the download lasts long
    // enough to report progress.
    const std::string big = qor::testing::random_bytes(3 << 20, 7);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "no declared length" : "declared length");
        host.chunked = chunked;
        // Trickle only with a declared length; the chunked answer already waits 10 ms per chunk.
        host.trickle = !chunked;
        const auto reports = run({host.publish("1.0.3", {{"data/big.pak", big}})});
        ASSERT_NE(reports.last_as<UpdateFinished>(), nullptr) << reports.failure();
        int seen = 0;
        for (const auto& p : reports.all<Progress>()) {
            const std::string status = reports.text_of(p.step);
            if (!status.starts_with("正在下载补丁")) continue;
            ++seen;
            if (chunked) {
                // With no length known, download progress stays at 0.4 and the status shows no
                // total.
                EXPECT_FLOAT_EQ(p.fraction, 0.4f) << status;
                EXPECT_EQ(status.find(" / "), std::string::npos) << status;
            } else {
                EXPECT_LE(p.fraction, 0.8f);
                EXPECT_NE(status.find(" MB / "), std::string::npos) << status;
            }
        }
        EXPECT_GT(seen, 0) << "no download progress was reported";
        // Puts the version back to 1.0.2 so the next iteration applies 1.0.3 again.
        ASSERT_TRUE(write_client_version(game.path(), "1.0.2").has_value());
    }
}

TEST_F(PatchRun, NothingToApplyGoesStraightToTheCoreFileCheck) {
    host.file_list = R"({"fileChecks":[{"path":"QOR.exe","md5":")" + qor::crypto::md5_hex("v1 exe") + R"("}]})";
    const auto reports = run({});
    ASSERT_NE(reports.last_as<UpdateFinished>(), nullptr) << reports.failure();
    // An empty list applies nothing, so the version stays at the starting 1.0.2.
    EXPECT_EQ(reports.last_as<UpdateFinished>()->version, "1.0.2");

    // "00" cannot match any MD5, so the same run now ends in the core-file failure text.
    host.file_list = R"({"fileChecks":[{"path":"QOR.exe","md5":"00"}]})";
    EXPECT_EQ(run({}).failure(), "更新后文件完整性校验未通过: 核心文件校验不匹配：QOR.exe（请点击检查更新修复客户端）");
}

TEST_F(PatchRun, PatchesOnTheContentHostGoThroughItsBestEdgeRoute) {
    const auto p3 = host.publish("1.0.3", {{"data/a.pak", "a3"}});
    // Elsewhere: a plain client, no user agent of its own, no probe.
    ASSERT_NE(run({p3}).last_as<UpdateFinished>(), nullptr);
    {
        std::lock_guard lock(host.seen_mutex);
        // The trailing space is the empty User-Agent of the plain client.
        EXPECT_EQ(host.seen, (std::vector<std::string>{"GET /patches/1.0.3.zip "}));
        host.seen.clear();
    }
    // On the manifest's host (any letter case): routes are probed with HEAD,
    // then the patch comes through the best one, as the content network is asked.
    ASSERT_TRUE(write_client_version(game.path(), "1.0.2").has_value());
    // The manifest names the host in upper case while the patch URL is lower case; they must still
    // count as the same host.
    const std::string manifest = "http://LOCALHOST:" + std::to_string(host.server.port()) + "/client/manifest.json";
    auto on_cdn = p3;
    on_cdn.download_url = "http://localhost:" + std::to_string(host.server.port()) + "/patches/1.0.3.zip";
    const auto reports = run({on_cdn}, manifest, {"127.0.0.1"});
    ASSERT_NE(reports.last_as<UpdateFinished>(), nullptr) << reports.failure();
    // Held until the end of the test while seen is read.
    std::lock_guard lock(host.seen_mutex);
    ASSERT_FALSE(host.seen.empty());
    EXPECT_EQ(host.seen.back(), "GET /patches/1.0.3.zip QOR-Launcher/1.0");
    // A HEAD probe of the patch path must have come before the download.
    EXPECT_NE(std::find(host.seen.begin(), host.seen.end(), "HEAD /patches/1.0.3.zip QOR-Launcher/1.0"), host.seen.end());
}

// The core-file check against a scripted file list on loopback and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "crypto/digest.hpp"
#include "runtime/task_runtime.hpp"
#include "support/loopback_server.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/core_files.hpp"
#include "updater/jobs.hpp"
#include "updater/report_text.hpp"

using namespace qor::updater;
using qor::testing::collect_progress;
using qor::testing::run_to_end;
using qor::testing::LoopbackServer;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

// Hex MD5 of the given text, used to build list entries that match, or on purpose do not match,
// the files this test writes.
std::string md5_of(std::string_view text) { return qor::crypto::md5_hex(text); }

// Renders a problem through the Simplified Chinese status texts, so cases can look for message
// fragments in the text a player would see.
std::string text_of(const failure::CoreFileProblem& problem) {
    return failure_text(failure::CoreFiles{problem, false}, qor::texts::kSimplifiedChineseStatus);
}

// Serves a scripted file list on loopback. The handler reads status and body when each request
// arrives, so a test may change them after start. Under the /broken prefix it always answers 502
// with a 200 KiB HTML page.
struct ListServer {
    LoopbackServer server;
    int status = 200;
    std::string body;

    ListServer() {
        server.http().Get("/api/v1/client/integrity", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        server.http().Get("/broken/api/v1/client/integrity", [](const httplib::Request&, httplib::Response& res) {
            res.status = 502;
            res.set_content(std::string(200 * 1024, 'x'), "text/html");
        });
        server.start();
    }
};

}  // namespace

TEST(CoreFileCheck, EveryListedFileIsCheckedInOrder) {
    TempDir game;
    write_text(game / "QOR.exe", "game binary");
    std::filesystem::create_directories(game / "data");
    write_text(game / "data" / "Script.zpk", "scripts");
    write_text(game / "upper.dll", "upper");
    std::filesystem::create_directories(game / "folder");
    // Opening a FIFO for reading blocks until a writer appears, so without a file-type check ahead
    // of reading, the run would hang on this entry.
    ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);
    // Two worker threads; the dereference assumes the runtime was created.
    auto runtime = *qor::runtime::TaskRuntime::create(2);

    // Path and digest go into the JSON unescaped, so callers escape backslashes themselves: the
    // C++ literal data\\\\Script.zpk becomes data\\Script.zpk in JSON and data\Script.zpk once
    // parsed.
    const auto entry = [](std::string path, std::string md5) {
        return R"({"path":")" + path + R"(","md5":")" + md5 + R"("})";
    };
    std::string upper = md5_of("upper");
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The second digest is padded with spaces and the third is upper-cased, and the first case
    // expects all three to match, so digests are compared after trimming and without regard to
    // case.
    const std::string good = entry("QOR.exe", md5_of("game binary")) + "," + entry("data\\\\Script.zpk", " " + md5_of("scripts") + " ") +
                             "," + entry("upper.dll", upper);
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string error;         // "" : passes
        std::size_t progress_count;
        CoreFileList list = CoreFileList::Checked;  // when it passes
    } cases[] = {
        {"three good files: upper case and padded digests match", 200, R"({"fileChecks":[)" + good + "]}", "", 3},
        {"a server error lets the player go on, unchecked", 500, "", "", 0, CoreFileList::Unavailable},
        {"an empty list passes without progress", 200, R"({"fileChecks":[]})", "", 0},
        {"an invalid list lets the player go on, unchecked", 200, R"({"fileChecks":[{"path":"QOR.exe"}]})", "", 0,
         CoreFileList::Unavailable},
        {"a reply that is not JSON lets the player go on, unchecked", 200, "<html>", "", 0, CoreFileList::Unavailable},
        {"a named FIFO is refused at once instead of waited on", 200,
         R"({"fileChecks":[)" + entry("pipe", md5_of("x")) + "]}", "not a regular file", 1},
        {"a missing file", 200, R"({"fileChecks":[)" + entry("QOR.exe", md5_of("game binary")) + "," + entry("gone.dll", md5_of("x")) + "]}",
         "缺少核心文件：gone.dll", 2},
        {"a differing file", 200, R"({"fileChecks":[)" + entry("QOR.exe", md5_of("other")) + "]}",
         "核心文件校验不匹配：QOR.exe（请点击检查更新修复客户端）", 1},
        {"a folder gets the file system's error", 200, R"({"fileChecks":[)" + entry("folder", md5_of("x")) + "]}",
         "Is a directory (os error 21)", 1},
        {"an escaping path", 200, R"({"fileChecks":[)" + entry("../QOR.exe", md5_of("x")) + "]}",
         "非法压缩包路径: ../QOR.exe", 1},
        {"the first failure ends the check", 200,
         R"({"fileChecks":[)" + entry("QOR.exe", md5_of("bad")) + "," + entry("gone.dll", md5_of("x")) + "]}",
         "核心文件校验不匹配：QOR.exe（请点击检查更新修复客户端）", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListServer list;
        list.status = c.status;
        list.body = c.body;
        std::expected<CoreFileList, failure::CoreFileProblem> verdict;
        const auto reports = collect_progress([&](const ProgressSender& progress) {
            // The trailing slash is appended on purpose; the first case still passes with it, so
            // the address join must not break the integrity path.
            verdict = verify_core_files(list.server.url() + "/", game.path(), {}, progress, *runtime, {});
        });
        if (c.error.empty()) {
            ASSERT_TRUE(verdict.has_value()) << text_of(verdict.error());
            EXPECT_EQ(*verdict, c.list);
        } else {
            ASSERT_FALSE(verdict.has_value());
            // Messages are matched as substrings because the rendered text wraps the detail in
            // more words, as it does for the file system's error on a folder.
            EXPECT_NE(text_of(verdict.error()).find(c.error), std::string::npos) << text_of(verdict.error());
        }
        const auto progress = reports.all<Progress>();
        EXPECT_EQ(progress.size(), c.progress_count);
        // Only the three-file case checks values. Progress fills the last tenth of the bar, with
        // file k of n giving 0.9 + 0.1·k/n, so 0.9333, 0.9667 and exactly 1.0. The second status
        // names the file in its backslash form.
        if (c.progress_count == 3) {
            EXPECT_EQ(reports.statuses()[1], "正在校验核心文件 (2/3)：data\\Script.zpk");
            EXPECT_FLOAT_EQ(progress[0].fraction, 0.9f + 0.1f * 1.0f / 3.0f);
            EXPECT_FLOAT_EQ(progress[1].fraction, 0.9f + 0.1f * 2.0f / 3.0f);
            EXPECT_FLOAT_EQ(progress[2].fraction, 1.0f);
        }
    }
}

TEST(CoreFileCheck, TheTaskReportsItsVerdictAndNoAddressChecksNothing) {
    TempDir game;
    write_text(game / "QOR.exe", "x");
    auto runtime = *qor::runtime::TaskRuntime::create(2);
    ListServer list;
    list.body = R"({"fileChecks":[{"path":"QOR.exe","md5":")" + md5_of("x") + R"("}]})";
    // A passing run ends with UpdateFinished carrying the request's version and
    // CoreFileList::Checked.
    auto passed = run_to_end(&run_integrity_task, IntegrityCheckRequest{list.server.url(), game.path(), "1.0.7", {}}, *runtime);
    ASSERT_NE(passed.last_as<UpdateFinished>(), nullptr);
    EXPECT_EQ(*passed.last_as<UpdateFinished>(), (UpdateFinished{"1.0.7", false, CoreFileList::Checked}));
    EXPECT_EQ(finished_text(*passed.last_as<UpdateFinished>(), qor::texts::kSimplifiedChineseStatus),
              "客户端已是最新版本 v1.0.7 · 核心文件校验通过");

    // A list that cannot be had is said so, never reported as a passed check.
    for (const std::string& url : {list.server.url() + "/broken", std::string("http://127.0.0.1:1")}) {
        SCOPED_TRACE(url);
        auto unchecked = run_to_end(&run_integrity_task, IntegrityCheckRequest{url, game.path(), "1.0.7", {}}, *runtime);
        ASSERT_NE(unchecked.last_as<UpdateFinished>(), nullptr) << unchecked.failure();
        EXPECT_EQ(*unchecked.last_as<UpdateFinished>(), (UpdateFinished{"1.0.7", false, CoreFileList::Unavailable}));
        EXPECT_EQ(finished_text(*unchecked.last_as<UpdateFinished>(), qor::texts::kSimplifiedChineseStatus),
                  "客户端已是最新版本 v1.0.7 · 未能获取核心文件列表，本次未校验");
    }

    // A two-character digest can never equal a 32-character MD5, so the same file now fails as a
    // mismatch.
    list.body = R"({"fileChecks":[{"path":"QOR.exe","md5":"00"}]})";
    auto failed = run_to_end(&run_integrity_task, IntegrityCheckRequest{list.server.url(), game.path(), "1.0.7", {}}, *runtime);
    EXPECT_EQ(failed.failure(), "核心文件校验不匹配：QOR.exe（请点击检查更新修复客户端）");

    // Starting from an error proves that the call below assigns Checked, rather than the variable
    // keeping a default.
    std::expected<CoreFileList, failure::CoreFileProblem> verdict = std::unexpected(failure::CoreFileMissing{"not run"});
    auto none = collect_progress([&](const ProgressSender& progress) {
        // A blank service address counts as none configured: the call reports Checked and sends no
        // event at all, not even progress.
        verdict = verify_core_files("  ", game.path(), {}, progress, *runtime, {});
    });
    EXPECT_EQ(verdict, CoreFileList::Checked) << "no update service configured: nothing to check against";
    EXPECT_TRUE(none.events.empty());

    EXPECT_EQ(file_md5_hex(game / "QOR.exe"), md5_of("x"));
    // A missing file gives no digest.
    EXPECT_FALSE(file_md5_hex(game / "nothing").has_value());
}

TEST(CoreFileCheck, HashingAheadStopsAtTheFirstFailureAndAtAStop) {
    // Bytes this process has read so far (the digests are the only reader).
    const auto bytes_read = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "rchar:") return value;
        }
        return std::uint64_t{0};
    };
    // One wrong small file first, then big files the check hashes ahead.
    TempDir game;
    write_text(game / "first.dll", "wrong");
    // Every entry carries the impossible digest 00, so the first file already fails; the four
    // files after it exist only to be hashed ahead.
    std::string list = R"({"fileChecks":[{"path":"first.dll","md5":"00"})";
    // Each file is 64 MiB, 256 MiB in all, so finishing them in the background would read far more
    // than the 1 MiB allowed below.
    const std::string big(64 << 20, 'b');
    for (int i = 0; i < 4; ++i) {
        write_text(game / ("big" + std::to_string(i) + ".pak"), big);
        list += R"(,{"path":"big)" + std::to_string(i) + R"(.pak","md5":"00"})";
    }
    list += "]}";
    ListServer server;
    server.body = list;
    auto runtime = *qor::runtime::TaskRuntime::create(2);

    std::expected<CoreFileList, failure::CoreFileProblem> verdict;
    collect_progress([&](const ProgressSender& progress) {
        verdict = verify_core_files(server.server.url(), game.path(), {}, progress, *runtime, {});
    });
    ASSERT_FALSE(verdict.has_value());
    // The jobs hashing ahead gave up with the check: nothing more is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto after_failure = bytes_read();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(bytes_read() - after_failure, 1u << 20) << "digests went on after the check had failed";

    // A stop request ends the check and its jobs the same way.
    server.body = R"({"fileChecks":[)" + list.substr(list.find(R"({"path":"big0)"));
    std::atomic<bool> ended{false};
    const auto before = bytes_read();
    runtime->spawn([&](std::stop_token stop) {
        auto [tx, rx] = qor::runtime::make_channel<UpdateEvent>();
        (void)verify_core_files(server.server.url(), game.path(), {}, ProgressSender(tx), *runtime, stop);
        ended = true;
    });
    // Waits, for up to 10 s, until more than 4 MiB have been read, so the stop lands while hashing
    // is under way.
    ASSERT_TRUE(qor::testing::wait_until([&] { return bytes_read() - before > (4u << 20); }, std::chrono::seconds(10)));
    const auto stopping = std::chrono::steady_clock::now();
    // Shutdown must take under a second, and the spawned task must have returned by then, so both
    // the check and its hashing jobs have to heed the stop token.
    runtime->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
    EXPECT_TRUE(ended.load());
    const auto after_stop = bytes_read();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(bytes_read() - after_stop, 1u << 20) << "digests went on after the stop";
}

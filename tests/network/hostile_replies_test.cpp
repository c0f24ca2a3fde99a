// Replies an attacker on the path of an http:// server (or a broken server)
// can send to each call (the game server's, the update service's, the
// content host's): nothing may exhaust memory, crash, or write raw
// text into the log. Each row runs its call in a child process with a
// memory limit, so a regression fails the row instead of the runner.
#include <gtest/gtest.h>

#include "network/account.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/content_routes.hpp"
#include "updater/core_files.hpp"
#include "updater/jobs.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"

using namespace qor;
using namespace qor::network;
using qor::testing::ChildLimits;
using qor::testing::LoopbackServer;
using qor::testing::run_in_child;

namespace {

constexpr std::array<std::uint8_t, 32> kZeroKey{};
constexpr std::size_t kHuge = 1536ull << 20;  // 1.5 GB, never held by anyone

// Streams `size` bytes of 'A' without holding them.
void serve_endless(httplib::Response& res, std::size_t size) {
    res.set_content_provider(size, "application/octet-stream", [](std::size_t, std::size_t length, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, 'A');
        return sink.write(block.data(), std::min(length, block.size()));
    });
}

}  // namespace

TEST(HostileReplies, EveryReplyKindIsBoundedAndKeptOutOfTheLogRaw) {
    LoopbackServer server;
    auto& http = server.http();
    http.Post("/huge/api/v1/auth", [](const httplib::Request&, httplib::Response& res) { serve_endless(res, kHuge); });
    http.Get("/huge/api/v1/policy", [](const httplib::Request&, httplib::Response& res) { serve_endless(res, kHuge); });
    http.Get("/huge/api/v1/game-server-ip",
             [](const httplib::Request&, httplib::Response& res) { serve_endless(res, kHuge); });
    http.Get("/forged/api/v1/game-server-ip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("1.2.3.4\n2026-01-01T00:00:00Z  INFO qor_launcher: forged\x1b[2J", "text/plain");
    });
    http.Get("/ftp/api/v1/policy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "ftp://127.0.0.1/policy");
    });
    server.start();

    using Call = std::function<int(const ApiClient&)>;  // 0: the sound outcome
    const auto transport_error = [](auto result, HttpError::Kind kind) {
        return !result && result.error().kind == CallError::Kind::Transport && result.error().transport == kind ? 0 : 3;
    };
    struct Case {
        std::string attack;
        std::string prefix;
        Call call;
    } cases[] = {
        {"a 1.5 GB account reply is refused after its first 64 KiB", "/huge",
         [&](const ApiClient& c) { return transport_error(c.send_encrypted("login|a|b|c"), HttpError::Kind::TooLarge); }},
        {"a 1.5 GB policy reply is refused", "/huge",
         [&](const ApiClient& c) { return transport_error(fetch_policy_token(c), HttpError::Kind::TooLarge); }},
        {"a 1.5 GB server-address reply is refused", "/huge",
         [&](const ApiClient& c) { return transport_error(fetch_game_server_ip(c), HttpError::Kind::TooLarge); }},
        {"a redirect of the policy request to ftp:// is not followed", "/ftp",
         [&](const ApiClient& c) { return transport_error(fetch_policy_token(c), HttpError::Kind::Redirect); }},
        {"a server address with a forged log line and escapes is refused and logged escaped", "/forged",
         [&](const ApiClient& c) {
             qor::testing::LogRecorder logs;
             const LoginRequest request{"http://127.0.0.1:1", "u", "h", "m", true, true};
             const auto result = run_login(c, request);
             if (result.game_server_ip == std::string("1.2.3.4")) return 4;
             for (const auto& r : logs.records()) {
                 if (r.message.find('\n') != std::string::npos || r.message.find('\x1b') != std::string::npos) return 5;
             }
             return logs.contains_substring("server returned invalid IP: 1.2.3.4\\n2026") ? 0 : 6;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        const auto outcome = run_in_child(
            [&] {
                auto client = ApiClient::create(server.url() + c.prefix, kZeroKey);
                return client ? c.call(*client) : 2;
            },
            ChildLimits{768ull << 20, 0, std::chrono::seconds(30)});
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
    }
}

TEST(HostileReplies, UpdateServiceAndManifestRepliesAreBoundedToo) {
    LoopbackServer server;
    auto& http = server.http();
    for (const char* path : {"/api/v1/client/version", "/api/v1/client/version/1.0.2", "/api/v1/client/integrity",
                             "/client/manifest.json"}) {
        http.Get(path, [](const httplib::Request&, httplib::Response& res) { serve_endless(res, kHuge); });
    }
    server.start();
    qor::testing::TempDir game;
    qor::testing::write_text(game / "QOR.exe", "x");

    using Run = std::function<int()>;  // 0: the sound outcome
    struct Case {
        std::string attack;
        Run run;
    } cases[] = {
        {"1.5 GB version and chain replies count as no record and no patches",
         [&] {
             auto rt = runtime::TaskRuntime::create(1);
             auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
             const auto end = updater::run_version_check({server.url(), "1.0.2", game.path(), {}},
                                                         updater::ProgressSender(tx), **rt, {});
             const auto* checked = end ? std::get_if<updater::VersionChecked>(&*end) : nullptr;
             return checked && checked->latest_version == "1.0.2" && checked->patches.empty() ? 0 : 3;
         }},
        {"a 1.5 GB core-file list is left unread: the check says it could not run",
         [&] {
             auto rt = runtime::TaskRuntime::create(1);
             auto [tx, rx] = runtime::make_channel<updater::UpdateEvent>();
             const auto verdict =
                 updater::verify_core_files(server.url(), game.path(), {}, updater::ProgressSender(tx), **rt, {});
             return verdict == updater::CoreFileList::Unavailable ? 0 : 3;
         }},
        {"a 1.5 GB manifest is refused",
         [&] {
             const auto fetched = updater::fetch_manifest(server.url() + "/client/manifest.json", {}, {}, {});
             const auto* unreadable = fetched ? nullptr : std::get_if<updater::failure::ManifestUnreadable>(&fetched.error());
             return unreadable && unreadable->transfer.kind == HttpError::Kind::TooLarge ? 0 : 3;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        const auto outcome = run_in_child(c.run, ChildLimits{768ull << 20, 0, std::chrono::seconds(30)});
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
    }
}

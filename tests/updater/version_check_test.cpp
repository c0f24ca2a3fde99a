// The version check against a scripted update service on loopback.
#include <gtest/gtest.h>

#include "archive/state_files.hpp"
#include "support/loopback_server.hpp"
#include "support/update_events.hpp"
#include "test_support.hpp"
#include "updater/jobs.hpp"

using namespace qor::updater;
using namespace qor::archive;
using namespace qor::documents;
using qor::testing::run_to_end;
using qor::testing::LoopbackServer;
using qor::testing::TempDir;

namespace {

// Each case scripts one update service: the status and body of the version record, the status and
// body of the patch chain, and whether the record is cut short.
struct Service {
    int version_status = 200;
    std::string version_body = "{}";
    int chain_status = 200;
    std::string chain_body = "[]";
    bool cut_version = false;        // the record's body breaks off after its first bytes
    std::vector<std::string> paths;  // every path asked for
};

// Builds an expected PatchItem whose last field is always empty, so the cases only have to spell
// out version, URL, notice and forced.
PatchItem item(std::string version, std::string url, std::string notice = "", bool forced = false) {
    return {std::move(version), std::move(url), std::move(notice), forced, std::nullopt};
}

}  // namespace

TEST(VersionCheck, RepliesOfTheServiceDecideTheReport) {
    // In the first case the record's " 1.0.5 " is expected back as newest "1.0.5". Because its
    // description is blank, the notice "n5" and the forced flag come from the chain's 1.0.5 entry.
    struct Case {
        std::string name;
        Service service;
        std::optional<VersionChecked> expected;  // none: a failure
        // This is matched with starts_with, so a failure text may carry more after the prefix.
        std::string failure_prefix;
    } cases[] = {
        {"newest from the record, notice and forced from the chain",
         {200, R"({"version":" 1.0.5 ","description":"  "})", 200,
          R"([{"version":"1.0.3","downloadUrl":"u3","description":"n3"},{"version":"1.0.5","downloadUrl":"u5","description":"n5","forceUpdate":1}])"},
         VersionChecked{"1.0.2", "1.0.5", "n5", {item("1.0.3", "u3", "n3"), item("1.0.5", "u5", "n5", true)}, true},
         ""},
        {"forceUpdate 0 does not force", {200, R"({"version":"1.0.3","forceUpdate":0,"description":"hi"})", 200,
                                           R"([{"version":"1.0.3","downloadUrl":"u"}])"},
         VersionChecked{"1.0.2", "1.0.3", "hi", {item("1.0.3", "u")}, false}, ""},
        {"a record whose forceUpdate is a string counts as all defaults",
         {200, R"({"version":"9.9.9","forceUpdate":"yes"})", 200, R"([{"version":"1.0.4","downloadUrl":"u"}])"},
         VersionChecked{"1.0.2", "1.0.4", "", {item("1.0.4", "u")}, false}, ""},
        {"a blank downloadUrl drops its entry, a later one still counts",
         {200, "{}", 200, R"([{"version":"1.0.3","downloadUrl":"  "},{"version":"1.0.4","downloadUrl":"u4"}])"},
         VersionChecked{"1.0.2", "1.0.4", "", {item("1.0.4", "u4")}, false}, ""},
        {"a chain answered with 404 means no patches", {200, R"({"version":"1.0.2"})", 404, ""},
         VersionChecked{"1.0.2", "1.0.2", "", {}, false}, ""},
        {"a spoilt chain means no patches", {200, "{}", 200, "[{"}, VersionChecked{"1.0.2", "1.0.2", "", {}, false}, ""},
        {"a record whose body breaks off counts as all defaults",
         {200, R"({"version":"9.9.9","forceUpdate":true})", 200, R"([{"version":"1.0.4","downloadUrl":"u"}])", true},
         VersionChecked{"1.0.2", "1.0.4", "", {item("1.0.4", "u")}, false}, ""},
        {"a record whose version is no version text counts as all defaults",
         {200, R"({"version":"1.0.9\u001b[2J","forceUpdate":true})", 200, "[]"},
         VersionChecked{"1.0.2", "1.0.2", "", {}, false}, ""},
        {"a chain with a version outside the publishers' alphabet is refused",
         {200, "{}", 200, R"([{"version":"1.0.3\nforever","downloadUrl":"u"}])"}, std::nullopt,
         "更新服务给出的补丁版本号无效: 1.0.3\\nforever"},
        {"503 names its status", {503, "", 200, "[]"}, std::nullopt, "检查更新失败 (HTTP 503 Service Unavailable)"},
        {"503 with a body of megabytes still names its status", {503, std::string(3 << 20, '<'), 200, "[]"},
         std::nullopt, "检查更新失败 (HTTP 503 Service Unavailable)"},
        {"an unassigned status", {599, "", 200, "[]"}, std::nullopt, "检查更新失败 (HTTP 599 <unknown status code>)"},
    };
    // A single runtime is shared by every case; only the server and the service copy are new for
    // each case.
    auto rt = *qor::runtime::TaskRuntime::create(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is needed because cases is const while the handlers append to paths; it also
        // makes paths start empty for each case.
        Service service = c.service;
        // A fresh server per case keeps handlers bound to this case's service and no other.
        LoopbackServer server;
        server.http().Get("/gm/api/v1/client/version", [&](const httplib::Request& req, httplib::Response& res) {
            service.paths.push_back(req.path);
            res.status = service.version_status;
            if (service.cut_version) {
                const std::string body = service.version_body;
                // The declared length is 100 bytes more than the body, so the client is promised
                // bytes that never arrive.
                res.set_content_provider(body.size() + 100, "application/json",
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             // The provider is asked again with a nonzero offset
                                             // after the first write; returning false there ends
                                             // the response short of its declared length.
                                             if (offset > 0) return false;  // hang up mid-body
                                             return sink.write(body.data(), body.size());
                                         });
                return;
            }
            res.set_content(service.version_body, "application/json");
        });
        // The pattern matches the record path plus a trailing segment, so every chain request
        // lands here whatever version it names.
        server.http().Get("/gm/api/v1/client/version/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
            service.paths.push_back(req.path);
            res.status = service.chain_status;
            res.set_content(service.chain_body, "application/json");
        });
        server.start();
        TempDir game;
        const auto reports =
            run_to_end(&run_version_check, VersionCheckRequest{server.url() + "/gm//", " 1.0.2 ", game.path(), {}}, *rt);
        // Every run ends in exactly one event: either the report or the failure.
        ASSERT_EQ(reports.events.size(), 1u);
        if (c.expected) {
            const auto* checked = reports.last_as<VersionChecked>();
            ASSERT_NE(checked, nullptr) << reports.failure();
            EXPECT_EQ(*checked, *c.expected);
            // Paths are checked only on success: the record is asked for first, then the chain
            // under the installed version.
            EXPECT_EQ(service.paths, (std::vector<std::string>{"/gm/api/v1/client/version", "/gm/api/v1/client/version/1.0.2"}));
        } else {
            EXPECT_TRUE(reports.failure().starts_with(c.failure_prefix)) << reports.failure();
        }
    }
}

TEST(VersionCheck, NoServiceNoRequestAndUnreachableService) {
    TempDir game;
    // The version written into the game folder is expected to win over the "1.0.2" in the request.
    ASSERT_TRUE(write_client_version(game.path(), "2.1.0").has_value());
    // "/" is no address at all: the installed version is both, nothing asked.
    auto rt = *qor::runtime::TaskRuntime::create(1);
    // With "/" as the address, both installed and newest are expected to be 2.1.0, with no patches
    // and nothing forced.
    auto quiet = run_to_end(&run_version_check, VersionCheckRequest{"/", "1.0.2", game.path(), {}}, *rt);
    ASSERT_EQ(quiet.events.size(), 1u);
    EXPECT_EQ(*quiet.last_as<VersionChecked>(), (VersionChecked{"2.1.0", "2.1.0", "", {}, false}));

    // Starting and then stopping a server yields a loopback URL with nothing listening on it.
    LoopbackServer closed;
    closed.start();
    const std::string dead = closed.url();
    closed.stop();
    auto unreachable =
        run_to_end(&run_version_check, VersionCheckRequest{dead, "1.0.2", game.path(), {}}, *rt);
    // Here the failure text must match exactly, not just by prefix.
    EXPECT_EQ(unreachable.failure(), "连接更新服务器失败: 服务器拒绝连接（可能未开启或地址有误），请稍后重试");
}

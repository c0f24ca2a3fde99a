// qor-cli install against the reference content service over HTTPS on four
// loopback addresses: a whole install, Ctrl+C pausing it, and installs
// killed again and again that still end byte-identical to the publisher's.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>

#include "config/app_config.hpp"
#include "support/cli_runner.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "updater/manifest.hpp"
#include "updater/state_files.hpp"

using namespace qor;
using namespace std::chrono_literals;
using qor::testing::client_files_of;
using qor::testing::CliRun;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::Tree;
using qor::testing::wait_until;

namespace {

// Ten packages of mixed content: random bytes and text that compresses.
Tree big_client() {
    Tree t;
    for (int i = 0; i < 10; ++i) {
        t["data/pack" + std::to_string(i) + ".bin"] = qor::testing::random_bytes(300000, 200 + i);
        t["data/text" + std::to_string(i) + ".txt"] = std::string(400000, static_cast<char>('a' + i));
    }
    t["QOR.exe"] = qor::testing::random_bytes(80000, 9);
    t["Script.zpk"] = std::string(50000, 's');
    return t;
}

struct InstallCliWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";

    InstallCliWorld() {
        publisher.client(big_client(), "3.1.0", "320KiB");
        realm = std::make_unique<Realm>(true, [&](devserver::ServerOptions& o) {
            o.publish_dir = publisher.publish;
            o.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        config::AppConfig c;
        c.language = texts::Language::English;
        c.client_manifest_url = realm->url + "/client/manifest.json";
        c.cf_preferred_nodes = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        EXPECT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }

    std::vector<std::string> args() const { return {"install", "--ca-file", realm->tls->ca_cert.string()}; }
    qor::testing::CliRunner runner() const { return {root.path(), game, appdata}; }
    std::size_t packages() const {
        return updater::parse_client_manifest(qor::testing::read_text(publisher.publish / "client" / "manifest.json"))
            ->packages.size();
    }
    bool installed() const {
        return updater::read_client_version(game, "none") == "3.1.0" && client_files_of(game) == big_client();
    }
};

}  // namespace

TEST(CliInstall, InstallsTheClientAndCtrlCPausesItForTheNextRun) {
    InstallCliWorld world;
    ASSERT_GE(world.packages(), 8u);
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=400000"), "/client/packages/");
    const pid_t pid = world.runner().start(world.args(), -1);
    ASSERT_TRUE(wait_until([&] {
        for (const auto& e : std::filesystem::directory_iterator(world.game)) {
            if (e.path().filename().string().starts_with(".qor-pkg-") && e.file_size() > 10000) return true;
        }
        return false;
    }, 30s));
    ::kill(pid, SIGINT);
    const CliRun paused = world.runner().finish(pid);
    EXPECT_EQ(paused.status, 1);
    // The configured language is English: so are the status lines.
    EXPECT_NE(paused.err.find("Download paused ("), std::string::npos) << paused.err;
    EXPECT_FALSE(world.installed());

    world.realm->server->clear_faults();
    const CliRun resumed = world.runner().run(world.args());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("A paused download was found ("), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.out, "Game installed (v3.1.0)\n");
    EXPECT_TRUE(world.installed());

    const CliRun again = world.runner().run(world.args());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "The game is already installed (v3.1.0)\n");
}

TEST(CliInstallKilled, TenKillsAcrossAnInstallStillEndWithThePublishersTree) {
    InstallCliWorld world;
    const std::size_t packages = world.packages();
    ASSERT_GE(packages, 8u);
    const auto outside_before = qor::testing::tree_of(world.publisher.publish);
    // Slow enough that every kill lands inside the install, not after it.
    world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=150000"), "/client/packages/");

    const auto any_file = [&](auto match) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(world.game, ec), end; !ec && it != end; it.increment(ec)) {
            if (match(it->path().filename().string())) return true;
        }
        return false;
    };
    // Where to kill, round robin: while a package downloads, while one is
    // unpacked, while the install state is saved; each waits at most a
    // moment and kills regardless, so the points spread over the install.
    const std::vector<std::function<bool()>> moments = {
        [&] { return any_file([](const std::string& n) { return n.starts_with(".qor-pkg-") && n.ends_with(".part"); }); },
        [&] { return any_file([](const std::string& n) { return n.ends_with(".updating.tmp"); }); },
        [&] { return any_file([](const std::string& n) { return n.starts_with(".qor-install-state.json."); }); },
    };
    int kills = 0;
    for (int round = 0; round < 10 && !world.installed(); ++round) {
        const pid_t pid = world.runner().start(world.args(), -1);
        (void)wait_until(moments[round % moments.size()], std::chrono::milliseconds(300 + 150 * (round % 4)));
        ::kill(pid, SIGKILL);
        const CliRun killed = world.runner().finish(pid);
        if (killed.signal == SIGKILL) ++kills;
    }
    EXPECT_GE(kills, 8) << "the install ended before it could be killed";

    world.realm->server->clear_faults();
    const CliRun last = world.runner().run(world.args());
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(world.installed()) << "the tree differs from the publisher's";
    const Tree expected = big_client();
    for (const auto& [name, content] : client_files_of(world.game)) {
        EXPECT_TRUE(expected.contains(name) && expected.at(name) == content) << "not the publisher's: " << name;
    }
    const auto outside_after = qor::testing::tree_of(world.publisher.publish);
    for (const auto& [name, content] : outside_after) {
        EXPECT_TRUE(outside_before.contains(name) && outside_before.at(name) == content) << "changed outside: " << name;
    }
    EXPECT_EQ(outside_after.size(), outside_before.size());
    std::set<std::string> in_root;
    for (const auto& e : std::filesystem::directory_iterator(world.root.path())) in_root.insert(e.path().filename().string());
    EXPECT_EQ(in_root, (std::set<std::string>{"appdata", "cli.err", "cli.in", "cli.out", "game"}));

    // A package starts from zero again only when a kill tore it: at most one
    // per kill, the one whose first bytes had not reached the disk.
    std::map<std::string, int> from_zero;
    for (const auto& r : world.realm->server->requests()) {
        if (r.method == "GET" && r.path.starts_with("/client/packages/") && !r.range) ++from_zero[r.path];
    }
    int restarts = 0;
    for (const auto& [path, count] : from_zero) restarts += count - 1;
    EXPECT_LE(restarts, kills) << "more packages started over than kills could have torn";
}

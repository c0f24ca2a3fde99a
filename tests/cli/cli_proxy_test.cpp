// A whole install, an update and a sign-in through each kind of real proxy
// on loopback (tinyproxy for HTTP CONNECT, microsocks for SOCKS5): the
// proxy logs the connections and the realm sees every request arrive from
// the proxy's outgoing address, none from elsewhere. A dead proxy and one
// asking for a password give texts that name it.
#include <gtest/gtest.h>

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "crypto/digest.hpp"
#include "network/account.hpp"
#include "storage/proxy_password.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_game.hpp"
#include "support/proxy_server.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "updater/client_version.hpp"

using qor::testing::CliRun;
using qor::testing::ProxyServer;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;

namespace {

struct ProxiedWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";

    ProxiedWorld() {
        qor::testing::publish_three_versions(publisher);
        realm = std::make_unique<Realm>(true, [&](qor::devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        qor::config::AppConfig c;
        c.server_url = realm->url;
        c.aes_key = realm->key_hex();
        c.language = qor::texts::Language::English;
        c.update_api_url = realm->url + "/";
        c.client_manifest_url = realm->url + "/client/manifest.json";
        // Never probed through a proxy.
        c.cf_preferred_nodes = {"127.0.0.3", "127.0.0.4"};
        EXPECT_TRUE(qor::config::save_config_to(game / "Config.toml", c).has_value());
    }

    CliRun run(const std::string& command, const std::string& proxy, std::string_view input = "") const {
        return qor::testing::CliRunner{root.path(), game, appdata}.run(
            {command, "--ca-file", realm->tls->ca_cert.string(), "--proxy", proxy}, input, {"Proxy-Pass-1"});
    }
    std::set<std::string> peers() const {
        std::set<std::string> seen;
        for (const auto& r : realm->server->requests()) seen.insert(r.remote_address);
        return seen;
    }
};

}  // namespace

TEST(CliThroughAProxy, InstallUpdateAndSignInGoThroughEachKindOfProxy) {
    for (const auto kind : {ProxyServer::Kind::Http, ProxyServer::Kind::Socks5}) {
        SCOPED_TRACE(kind == ProxyServer::Kind::Http ? "tinyproxy" : "microsocks");
        ProxiedWorld world;
        ProxyServer proxy(kind);

        const CliRun installed = world.run("install", proxy.address());
        ASSERT_EQ(installed.status, 0) << installed.err;
        EXPECT_EQ(qor::updater::read_client_version(world.game, "none"), "1.0.0");
        const CliRun updated = world.run("update", proxy.address());
        ASSERT_EQ(updated.status, 0) << updated.err;
        EXPECT_EQ(qor::updater::read_client_version(world.game, "none"), "1.0.2");
        EXPECT_EQ(qor::testing::client_files_of(world.game), qor::testing::client_1_0_2());

        // The launcher's sign-in, through the same proxy.
        world.realm->add_user("hero_one", "Hero-Pass-1");
        qor::network::HttpOptions http = world.realm->http_options();
        http.connection.proxy = *qor::config::parse_proxy_setting(proxy.address());
        const auto client = qor::network::ApiClient::create(world.realm->url, world.realm->options.key, http);
        ASSERT_TRUE(client.has_value());
        const auto signed_in = qor::network::login(*client, "hero_one", qor::crypto::md5_hex("Hero-Pass-1"), "machine-1");
        ASSERT_TRUE(signed_in.has_value()) << signed_in.error().display();

        EXPECT_EQ(world.peers(), std::set<std::string>{qor::testing::kProxyOutgoingAddress});
        EXPECT_GT(world.realm->server->requests().size(), 5u);
        EXPECT_FALSE(proxy.log().empty());
    }
}

TEST(CliThroughAProxy, ADeadProxyAndAPasswordProxyAreNamedAndASavedPasswordIsUsed) {
    ProxiedWorld world;
    qor::testing::write_tree(world.game, qor::testing::client_1_0_0());
    ASSERT_TRUE(qor::archive::write_client_version(world.game, "1.0.0").has_value());
    const std::string dead = "http://127.0.0.1:" + std::to_string(qor::testing::closed_loopback_port());
    const CliRun refused = world.run("update", dead);
    EXPECT_EQ(refused.status, 1);
    // The player reads what to do; the library's sentence is in the log.
    EXPECT_NE(refused.err.find("the proxy " + dead + " cannot be used; check the proxy settings, then run qor-cli update again"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("error sending request"), std::string::npos) << refused.err;
    EXPECT_NE(qor::testing::read_text(world.game / "qor-cli.log").find("proxy " + dead + " refused the connection"),
              std::string::npos);

    ProxyServer guarded(ProxyServer::Kind::Http, ProxyServer::Login{"alice", "Proxy-Pass-1"});
    const std::string plain = "http://127.0.0.1:" + std::to_string(guarded.port());
    const CliRun unauthorised = world.run("update", plain);
    EXPECT_EQ(unauthorised.status, 1);
    EXPECT_NE(unauthorised.err.find("the proxy " + plain + " wants a user name and password it accepts"), std::string::npos)
        << unauthorised.err;
    EXPECT_NE(qor::testing::read_text(world.game / "qor-cli.log").find("proxy " + plain + " asks for a user name and password (407"),
              std::string::npos);

    // With a user and no saved password, the password is asked for.
    const std::string with_user = "http://alice@127.0.0.1:" + std::to_string(guarded.port());
    const CliRun wrong = world.run("update", with_user, "Not-The-Pass\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(qor::testing::read_text(world.game / "qor-cli.log").find("refused the user name and password"),
              std::string::npos);

    // Saved the way the launcher saves it, protected for this user: used.
    {
        qor::testing::ScopedEnv env("APPDATA", world.appdata.string());
        auto saved = qor::storage::ProxyPasswordStorage::create_in(world.appdata);
        ASSERT_TRUE(saved.has_value());
        ASSERT_TRUE(saved->save(with_user, "Proxy-Pass-1").has_value());
        EXPECT_EQ(qor::testing::read_text(saved->path()).find("Proxy-Pass-1"), std::string::npos);
    }
    const CliRun updated = world.run("update", with_user);
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(qor::updater::read_client_version(world.game, "none"), "1.0.2");

    // Passwords are never taken from the command line.
    const CliRun typed = qor::testing::CliRunner{world.root.path(), world.game, world.appdata}.run(
        {"update", "--proxy", "http://alice:Proxy-Pass-1@127.0.0.1:1"}, "", {"Proxy-Pass-1"});
    EXPECT_EQ(typed.status, 2);
}

// A password typed into Config.toml's proxy by hand leaves the file for
// protected storage, as the launcher moves it: stored first, the file
// written again after; one that cannot be stored stays where it was.
TEST(CliThroughAProxy, APasswordTypedIntoConfigTomlMovesToProtectedStorage) {
    ProxiedWorld world;
    qor::testing::write_tree(world.game, qor::testing::client_1_0_0());
    ASSERT_TRUE(qor::archive::write_client_version(world.game, "1.0.0").has_value());
    ProxyServer guarded(ProxyServer::Kind::Http, ProxyServer::Login{"alice", "Proxy-Pass-1"});
    const std::string typed = "http://alice:Proxy-Pass-1@127.0.0.1:" + std::to_string(guarded.port());
    const std::string kept = "http://alice@127.0.0.1:" + std::to_string(guarded.port());
    const auto config_with_proxy = [&] {
        auto c = qor::config::parse_config(qor::testing::read_text(world.game / "Config.toml"));
        EXPECT_TRUE(c.has_value());
        c->proxy = typed;
        EXPECT_TRUE(qor::config::save_config_to(world.game / "Config.toml", *c).has_value());
    };
    const auto run = [&](std::string_view command) {
        return qor::testing::CliRunner{world.root.path(), world.game, world.appdata}.run(
            {std::string(command), "--ca-file", world.realm->tls->ca_cert.string()}, "", {"Proxy-Pass-1"});
    };
    const auto stored = world.appdata / "QOR Login" / "proxy.dat";

    // Protected storage cannot be written: the password stays in the file
    // (not lost) and serves this run.
    config_with_proxy();
    std::filesystem::create_directories(stored / "in-the-way");
    const CliRun unstored = run("verify");
    EXPECT_NE(qor::testing::read_text(world.game / "Config.toml").find("Proxy-Pass-1"), std::string::npos);
    EXPECT_NE(qor::testing::read_text(world.game / "qor-cli.log")
                  .find("The proxy password of Config.toml could not be stored protected: "),
              std::string::npos);
    EXPECT_FALSE(guarded.log().empty()) << "the run went through the proxy with the typed password";
    EXPECT_EQ(unstored.err.find("407"), std::string::npos) << unstored.err;

    // It can: moved, and the update goes through the proxy with it.
    std::filesystem::remove_all(stored);
    const CliRun updated = run("update");
    ASSERT_EQ(updated.status, 0) << updated.err;
    const std::string file = qor::testing::read_text(world.game / "Config.toml");
    EXPECT_EQ(file.find("Proxy-Pass-1"), std::string::npos) << file;
    EXPECT_NE(file.find("proxy = \"" + kept + "\""), std::string::npos) << file;
    ASSERT_TRUE(std::filesystem::is_regular_file(stored));
    EXPECT_EQ(qor::testing::read_text(stored).find("Proxy-Pass-1"), std::string::npos);
    EXPECT_NE(qor::testing::read_text(world.game / "qor-cli.log")
                  .find("Moved the proxy password out of Config.toml into protected storage"),
              std::string::npos);
    EXPECT_EQ(qor::updater::read_client_version(world.game, "none"), "1.0.2");
    EXPECT_EQ(world.peers(), std::set<std::string>{qor::testing::kProxyOutgoingAddress});

    // The next run finds it where the launcher would.
    const CliRun again = run("verify");
    EXPECT_EQ(again.status, 0) << again.err;
}

// qor-cli update and verify against the reference server publishing what
// qor-pack wrote, over HTTP and HTTPS; and a patch run killed at any point.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <regex>

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "crypto/minisign.hpp"
#include "support/cli_runner.hpp"
#include "support/proxy_server.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "updater/client_version.hpp"

using namespace qor;
using qor::testing::client_1_0_0;
using qor::testing::client_1_0_2;
using qor::testing::client_files_of;
using qor::testing::CliRun;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::TempDir;
using qor::testing::wait_until;

namespace {

// A game folder holding client 1.0.0, configured for a realm that publishes
// two patches on top of it.
struct UpdateWorld {
    // Publisher owns the publish directory that the realm's server serves, so tests change what
    // the CLI fetches by moving or rewriting files in it.
    Publisher publisher;
    // The realm is held by pointer so it is built in the constructor body, only after
    // publish_three_versions has filled the directory its options point at.
    std::unique_ptr<Realm> realm;
    TempDir root;
    // game and appdata are computed from root in member initialisers, which run in declaration
    // order, so root must stay declared above them.
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";

    // delta is passed to publish_three_versions; only the killed-delta test sets it, and it then
    // expects no whole .zip patch to be requested. The folder starts at 1.0.0 files with a 1.0.0
    // version file and a Config.toml aimed at this realm.
    explicit UpdateWorld(bool https, bool delta = false) {
        qor::testing::publish_three_versions(publisher, delta);
        // The server's publish_dir is the publisher's directory, so edits made there after
        // construction are what later runs see.
        realm = std::make_unique<Realm>(https, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        qor::testing::write_tree(game, client_1_0_0());
        // A failure here is recorded with EXPECT and construction goes on, so a broken setup shows
        // up as a failed test rather than stopping the fixture.
        EXPECT_TRUE(archive::write_client_version(game, "1.0.0").has_value());
        config::AppConfig c;
        c.server_url = realm->url;
        c.aes_key = realm->key_hex();
        c.language = texts::Language::English;
        // The update API URL is kept separate from server_url and ends with a slash; the
        // service-down test replaces only this field.
        c.update_api_url = realm->url + "/";
        EXPECT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }

    // Builds the CLI arguments: the command, then for an HTTPS realm "--ca-file" and the realm's
    // CA certificate, e.g. {"update", "--ca-file", <ca path>}; over HTTP it is just {"update"}.
    std::vector<std::string> args(std::string command) const {
        std::vector<std::string> a = {std::move(command)};
        if (realm->tls) {
            a.push_back("--ca-file");
            a.push_back(realm->tls->ca_cert.string());
        }
        return a;
    }
    // Every runner works on the same root, game folder and appdata, so successive runs see each
    // other's leftovers, which the killed-run tests rely on.
    qor::testing::CliRunner runner() const { return {root.path(), game, appdata}; }
    // run blocks until the CLI exits and returns its status, stdout and stderr.
    CliRun run(const std::string& command) const { return runner().run(args(command)); }
    // A missing version file reads as "none", which matches no version any test expects.
    std::string version() const { return updater::read_client_version(game, "none"); }
};

// The parameter is the HTTPS switch; the instantiation below names the two cases Http and Https.
class CliUpdateOverBothSchemes : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(CliUpdateOverBothSchemes, BringsTheClientToThePublishersTreeAndVerifiesIt) {
    UpdateWorld world(GetParam());
    // The configured language is English: so is everything qor-cli says.
    // The published list is the newest client's: an old client fails it.
    const CliRun verified_old = world.run("verify");
    // Status 1 because the 1.0.0 QOR.exe does not match the newest client's list.
    EXPECT_EQ(verified_old.status, 1);
    EXPECT_NE(verified_old.err.find("A core file does not match: QOR.exe"), std::string::npos) << verified_old.err;

    const CliRun updated = world.run("update");
    ASSERT_EQ(updated.status, 0) << updated.out << updated.err;
    // stdout holds only the one-line summary; banners and progress go to stderr, which is why
    // those are searched with find.
    EXPECT_EQ(updated.out, "Client updated to the latest version v1.0.2 · files checked\n");
    EXPECT_NE(updated.err.find("Installed: v1.0.0   |   Latest: v1.0.2"), std::string::npos) << updated.err;
    // The patches are optional: the console says it applies them, not that one may click.
    EXPECT_NE(updated.err.find("Optional update v1.0.2 (2 patches): updating now..."), std::string::npos) << updated.err;
    // The optional-update wording must not mention clicking anywhere on stderr.
    EXPECT_EQ(updated.err.find("click"), std::string::npos) << updated.err;
    // Two patches are applied in order, 1.0.1 then 1.0.2, so the last unpack line reads [2/2]
    // v1.0.2.
    EXPECT_NE(updated.err.find("Unpacking patch [2/2] v1.0.2..."), std::string::npos) << updated.err;
    EXPECT_EQ(world.version(), "1.0.2");
    // The whole tree must equal 1.0.2's file map, not only the version file.
    EXPECT_TRUE(client_files_of(world.game) == client_1_0_2());

    // Current now: nothing to patch, the core files are checked.
    const CliRun again = world.run("update");
    EXPECT_EQ(again.status, 0) << again.err;
    // A second update with nothing to patch still checks the core files and exits 0.
    EXPECT_NE(again.err.find("Up to date (v1.0.2); checking the core files..."), std::string::npos) << again.err;
    EXPECT_EQ(again.out, "Client v1.0.2 · core files checked\n");

    // A damaged core file fails the check with the launcher's text.
    qor::testing::write_text(world.game / "Script.zpk", "damaged");
    const CliRun damaged = world.run("verify");
    EXPECT_EQ(damaged.status, 1);
    // rfind takes the last "A core" message, so the comparison covers the final report through the
    // end of stderr, repair hint and newline included.
    EXPECT_EQ(damaged.err.substr(damaged.err.rfind("A core")),
              "A core file does not match: Script.zpk (run qor-cli repair to repair the client)\n");

    // A core-file list that cannot be had: no "passed", and a status saying so.
    qor::testing::write_text(world.game / "Script.zpk", client_1_0_2().at("Script.zpk"));
    std::filesystem::rename(world.publisher.publish / "update" / "integrity.json",
                            world.publisher.publish / "update" / "integrity.json.off");
    // The unfetchable list still yields status 1: nothing checked is never reported as passed.
    const CliRun unchecked = world.run("verify");
    EXPECT_EQ(unchecked.status, 1);
    EXPECT_EQ(unchecked.out, "Client v1.0.2 · the core-file list could not be fetched; nothing was checked\n");

    // Every core-file line's percentage is its own count's share.
    const std::regex checking(R"((\d+)% Checking core files \((\d+)/(\d+)\))");
    std::size_t lines = 0;
    // Only the two runs that did check files are scanned.
    for (const CliRun* run : {&verified_old, &damaged}) {
        for (std::sregex_iterator it(run->err.begin(), run->err.end(), checking), end; it != end; ++it, ++lines) {
            // Example: "67% Checking core files (2/3)" gives lround(100.0 * 2 / 3) = lround(66.67)
            // = 67, which matches.
            const int k = std::stoi((*it)[2]), n = std::stoi((*it)[3]);
            EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(std::lround(100.0 * k / n))) << it->str();
        }
    }
    // Guards against the loop passing vacuously because no progress line was printed.
    EXPECT_GT(lines, 0u);
}

TEST(CliUpdate, AServiceThatIsDownIsNamedWithWhatToDoAndTheLogKeepsTheLibrarysWords) {
    UpdateWorld world(false);
    // Reads back the config the constructor saved and changes only the update API URL, to a
    // loopback port from closed_loopback_port, so the connection is refused.
    config::AppConfig c = *config::parse_config(qor::testing::read_text(world.game / "Config.toml"));
    c.update_api_url = "http://127.0.0.1:" + std::to_string(qor::testing::closed_loopback_port()) + "/";
    ASSERT_TRUE(config::save_config_to(world.game / "Config.toml", c).has_value());
    const CliRun down = world.run("update");
    EXPECT_EQ(down.status, 1);
    // stderr must carry the tool's own wording with advice; the next check keeps the library's
    // "Couldn't" phrasing off the terminal.
    EXPECT_EQ(down.err.substr(down.err.rfind("Could not reach")),
              "Could not reach the update service: the server refused the connection (it may be down, or the address "
              "may be wrong); run qor-cli update again later\n");
    EXPECT_EQ(down.err.find("Couldn't"), std::string::npos) << down.err;
    const std::string log = qor::testing::read_text(world.game / "qor-cli.log");
    EXPECT_NE(log.find("Updater job failed: Could not reach the update service: the server refused the connection"),
              std::string::npos)
        << log;
    // The log, by contrast, must keep the library's own "Couldn't connect to server" text next to
    // the job failure line.
    EXPECT_NE(log.find("Couldn't connect to server"), std::string::npos) << log;
}

TEST(CliUpdate, TextFromTheServiceNeverDrivesTheTerminal) {
    UpdateWorld world(false);
    // A chain whose next version carries a line break and an escape sequence.
    const auto chain = world.publisher.publish / "update" / "chain.json";
    std::string text = qor::testing::read_text(chain);
    const std::string version = "\"version\": \"1.0.1\"";
    ASSERT_NE(text.find(version), std::string::npos) << text;
    // The inserted text uses JSON escapes, so the parsed version holds a real newline and ESC byte
    // followed by "[2J".
    text.replace(text.find(version), version.size(), "\"version\": \"1.0.1\\n\\u001b[2J\"");
    qor::testing::write_text(chain, text);

    const CliRun run = world.run("update");
    EXPECT_EQ(run.status, 1);
    // The error must show those characters in visible escaped form, \n and \x1b, rather than raw.
    EXPECT_NE(run.err.find("The update service named an invalid patch version: 1.0.1\\n\\x1b[2J"), std::string::npos)
        << run.err;
    // No raw ESC byte may reach stderr at all.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    // The bad version is refused before any patch is applied: version file and tree stay at 1.0.0.
    EXPECT_EQ(world.version(), "1.0.0");
    EXPECT_TRUE(client_files_of(world.game) == client_1_0_0());
}

INSTANTIATE_TEST_SUITE_P(Schemes, CliUpdateOverBothSchemes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST(CliUpdateKilled, AKilledPatchRunResumesToThePublishersTree) {
    // Where the run is killed: while a patch downloads, between the two
    // patches, and while the big file of a patch is being unpacked.
    struct Case {
        std::string moment;
        // Polled against the world until true, to choose the instant the CLI is killed.
        std::function<bool(const UpdateWorld&)> reached;
    } cases[] = {
        {"during the first download",
         [](const UpdateWorld& w) { return std::filesystem::exists(w.game / ".qor-patch-1.0.1.zip.tmp"); }},
        {"between the patches", [](const UpdateWorld& w) { return w.version() == "1.0.1"; }},
        {"during an extraction",
         [](const UpdateWorld& w) { return std::filesystem::exists(w.game / "data" / "big.pak.updating.tmp"); }},
    };
    // Each case builds a fresh world, so one case's leftovers cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        UpdateWorld world(false);
        // Slow enough to be caught in the act: 200 KB/s for the patches.
        world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=200000"), "/patches/");
        // start returns at once with the child's pid, so the test can watch the folder while the
        // update runs.
        const pid_t pid = world.runner().start(world.args("update"), -1);
        // Polls for up to 60 seconds; the kill follows whether or not the moment was reached, so
        // the child never outlives the case.
        const bool reached = wait_until([&] { return c.reached(world); }, std::chrono::seconds(60));
        ::kill(pid, SIGKILL);
        const CliRun killed = world.runner().finish(pid);
        // Checked only after the kill and finish, so a failed wait still reaps the process.
        ASSERT_TRUE(reached) << "the run never got there: " << killed.err;
        EXPECT_EQ(killed.signal, SIGKILL);
        // The version file names a patch only once it is wholly applied.
        const std::string at = world.version();
        // A half-applied patch must never be recorded: the version is either the starting one or
        // the fully applied first patch.
        EXPECT_TRUE(at == "1.0.0" || at == "1.0.1") << at;

        // Faults are cleared so the resumed run downloads at full speed from whatever partial
        // state the kill left.
        world.realm->server->clear_faults();
        const CliRun resumed = world.run("update");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(world.version(), "1.0.2");
        EXPECT_TRUE(client_files_of(world.game) == client_1_0_2()) << "the tree differs from the publisher's";
    }
}

TEST(CliUpdateKilled, AKilledDeltaRunResumesToThePublishersTree) {
    struct Case {
        std::string moment;
        std::function<bool(const UpdateWorld&)> reached;
    } cases[] = {
        {"during the first delta's download",
         [](const UpdateWorld& w) { return std::filesystem::exists(w.game / ".qor-patch-1.0.1.delta.tmp"); }},
        {"between the patches", [](const UpdateWorld& w) { return w.version() == "1.0.1"; }},
        {"during the second delta's download",
         [](const UpdateWorld& w) { return std::filesystem::exists(w.game / ".qor-patch-1.0.2.delta.tmp"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        // Second argument true publishes deltas, so the update downloads .delta files instead of
        // whole zips.
        UpdateWorld world(false, true);
        // 100000 bytes per second for /patches/, half the zip cases' rate.
        world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=100000"), "/patches/");
        const pid_t pid = world.runner().start(world.args("update"), -1);
        const bool reached = wait_until([&] { return c.reached(world); }, std::chrono::seconds(60));
        ::kill(pid, SIGKILL);
        const CliRun killed = world.runner().finish(pid);
        ASSERT_TRUE(reached) << "the run never got there: " << killed.err;
        const std::string at = world.version();
        EXPECT_TRUE(at == "1.0.0" || at == "1.0.1") << at;

        world.realm->server->clear_faults();
        const CliRun resumed = world.run("update");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(world.version(), "1.0.2");
        EXPECT_TRUE(client_files_of(world.game) == client_1_0_2()) << "the tree differs from the publisher's";
        // Both steps came as deltas; the whole patches were never needed.
        for (const auto& r : world.realm->server->requests()) {
            EXPECT_FALSE(r.path == "/patches/1.0.1.zip" || r.path == "/patches/1.0.2.zip") << r.path;
        }
    }
}

TEST(CliUpdate, ASignedPublicationIsCheckedAndAHostileOneRefusedWithTheWindowsText) {
    UpdateWorld world(false);
    const auto keys = crypto::minisign_generate(std::nullopt);
    ASSERT_TRUE(keys.has_value());
    const auto key_file = world.root / "publisher.key";
    qor::testing::write_text(key_file, keys->secret_file);
    // Runs the pack tool's sign command over the publish directory with the test key plus the
    // given address flags; each call re-signs the publication.
    const auto sign = [&](std::vector<std::string> addresses) {
        std::vector<std::string> args = {"sign", world.publisher.publish.string(), "--key", key_file.string()};
        args.insert(args.end(), addresses.begin(), addresses.end());
        world.publisher.pack(args);
    };
    sign({"--update-url", world.realm->url, "--content-url", world.realm->url});
    auto c = config::parse_config(qor::testing::read_text(world.game / "Config.toml"));
    ASSERT_TRUE(c.has_value());
    // With publisher_key set in the config, the CLI checks the publication's signatures from here
    // on.
    c->publisher_key = crypto::minisign_public_key_line(keys->public_key);
    ASSERT_TRUE(config::save_config_to(world.game / "Config.toml", *c).has_value());

    const auto record = world.publisher.publish / "update/signed/version.json";
    // The signed bytes are kept so each case can put the record back as it was.
    const std::string signed_record = qor::testing::read_text(record);
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Signs the original record bytes with a chosen trusted comment into version.json.minisig, so
    // only the comment's fields differ from a valid signature.
    const auto resign_record = [&](const std::string& comment) {
        const auto secret = crypto::parse_minisign_secret_key(keys->secret_file, {});
        qor::testing::write_text(record.string() + ".minisig",
                                 crypto::minisign_sign(crypto::as_bytes(signed_record), *secret, comment));
    };
    // The file and path fields a current signature of the version record carries; cases prepend
    // their own timestamp and may append expires.
    const std::string path = "\tfile:version\tpath:/api/v1/client/version";
    // Cases in order: the record is altered after signing, signed for an update URL under /beta,
    // re-signed without a path field, re-signed with a timestamp 31 days back and an expiry
    // already past, and re-signed with a timestamp far ahead of the clock.
    const struct {
        std::string name;
        std::function<void()> attack;
        std::string says;
    } cases[] = {
        {"the version record changed after signing", [&] { qor::testing::write_text(record, signed_record + " "); },
         "The update information's signature is not valid: version (not a signature of it ("},
        {"signed for a staging copy under /beta",
         [&] { sign({"--update-url", world.realm->url + "/beta", "--content-url", world.realm->url}); },
         "version (the signature belongs to another document (/beta/api/v1/client/version))"},
        {"signed before paths were bound",
         [&] { resign_record("timestamp:" + std::to_string(now) + "\tfile:version"); },
         "version (signed in an older form that lacks the path: field; the publisher must sign it again)"},
        {"expired a day ago",
         [&] { resign_record("timestamp:" + std::to_string(now - 86400 * 31) + path + "\texpires:1700000000"); },
         "version (it expired on 2023-11-14 (UTC): the publisher must sign it again; the installed client can still be "
         "played)"},
        {"dated in the year 5138", [&] { resign_record("timestamp:99999999999" + path + "\texpires:99999999999"); },
         "version (dated 5138-11-16 (UTC), more than a day ahead of this computer's clock: check its date and time)"},
    };
    // Cases run in sequence on one world, so each must leave a valid publication behind.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.attack();
        // Refused: nothing is downloaded, the client stays at its version.
        const CliRun refused = world.run("update");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(row.says), std::string::npos) << refused.err;
        // A refused publication downloads nothing: the client stays at 1.0.0.
        EXPECT_EQ(world.version(), "1.0.0");
        // Restoring the record and re-signing undoes every case's change before the next one.
        qor::testing::write_text(record, signed_record);
        sign({"--update-url", world.realm->url, "--content-url", world.realm->url});
    }

    // Signed with only --base-url; the final update must accept it and reach 1.0.2, showing that a
    // valid signed publication passes.
    sign({"--base-url", world.realm->url});
    const CliRun updated = world.run("update");
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(world.version(), "1.0.2");
}

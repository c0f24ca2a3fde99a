/*
 * Tests launching the game and finding and closing its processes, using a fake game installed in
 * temporary folders that writes a record of its arguments, chosen environment variables and
 * "ready". launch_game_in takes the parameters, the game folder and the launcher folder. It either
 * refuses before anything is started, or spawns the game and writes launch.log: a pid line
 * followed by three key=value lines. Other tests cover game_installed, find_running_game by
 * executable name or by a Wine-style command line, and process_is_alive. They also cover
 * close_processes, which asks processes to end, kills them after a grace period and stops early
 * when the callback returns true.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "fake_game.hpp"
#include "game/launch.hpp"
#include "test_support.hpp"

using namespace qor::game;
using qor::testing::fake_game_record;
using qor::testing::install_fake_game;
using qor::testing::LogRecorder;
using qor::testing::ProcessGuard;
using qor::testing::read_text;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::wait_for_record;
using qor::testing::write_text;

namespace {

// The first part of the token is the base64url JSON payload; the parts after the first full stop
// are filler. The tests expect such tokens to decode, so the launch reads the payload without
// treating those parts as a real signature.
std::string policy_token(bool fixonly, std::string_view hashes_json = "[]") {
    const std::string json = std::string(R"({"v":1,"force_fixonly":)") + (fixonly ? "true" : "false") +
                             R"(,"allowed_plugin_hashes":)" + std::string(hashes_json) + R"(,"exp":1700000000})";
    return qor::crypto::base64url_encode(qor::crypto::as_bytes(json)) + ".signature.part";
}

// The log starts with "pid=", which is four characters, so for "pid=4321\n..." this returns
// "4321".
std::string pid_from_log(const std::string& log) {
    return log.substr(4, log.find('\n') - 4);
}

// The launched game's environment and the record come from the launcher, not
// from whatever the test process happens to carry.
class LaunchTest : public ::testing::Test {
protected:
    // The variables are preset so that the expected records show the launcher's own values.
    // QOR_PLUGIN_ENABLED starts as "stale", yet every case expects it as 0 or 1.
    ScopedEnv server_{"GAME_SERVER_IP", std::nullopt};
    ScopedEnv enabled_{"QOR_PLUGIN_ENABLED", "stale"};
    ScopedEnv path_{"QOR_PLUGIN_PATH", std::nullopt};
    ScopedEnv policy_{"QOR_POLICY_TOKEN", std::nullopt};
    // QOR_TEST_INHERITED=kept is expected in every record, which shows that unrelated variables
    // pass through to the game.
    ScopedEnv inherited_{"QOR_TEST_INHERITED", "kept"};
    // game_ holds the fake game; launcher_ is the folder where launch.log is expected.
    TempDir game_, launcher_;
};

}  // namespace

// Parameters are, in order: game token, policy token, plugin path, plugins enabled and server
// address. A leading "!" in an expected environment line marks a variable the game sees unset.
// With no policy token the variable is absent, and the label is server-enforced. An empty or
// undecodable token is passed on as it is but still labelled server-enforced. A valid token padded
// with spaces is passed on untrimmed, yet it decodes to fix-only true.
TEST_F(LaunchTest, EnvironmentAndRecordFollowTheParameters) {
    const std::string valid = policy_token(true);
    struct Case {
        std::string name;
        LaunchParams params;
        std::string environment;  // the fixture's lines for the four variables
        std::string record;       // launch.log after the pid line
    } cases[] = {
        {"nothing optional", {"tok", std::nullopt, "", false, ""},
         "!GAME_SERVER_IP\nQOR_PLUGIN_ENABLED=0\n!QOR_PLUGIN_PATH\n!QOR_POLICY_TOKEN\n",
         "game_server_ip=(none)\ninject_enabled=false\npolicy_fixonly=server-enforced\n"},
        {"everything set, empty policy token", {"tok", "", "my plugins", true, "10.0.0.5:7000"},
         "GAME_SERVER_IP=10.0.0.5:7000\nQOR_PLUGIN_ENABLED=1\nQOR_PLUGIN_PATH=my plugins\nQOR_POLICY_TOKEN=\n",
         "game_server_ip=10.0.0.5:7000\ninject_enabled=true\npolicy_fixonly=server-enforced\n"},
        {"undecodable policy token goes through raw", {"tok", "not-a-token", "", false, ""},
         "!GAME_SERVER_IP\nQOR_PLUGIN_ENABLED=0\n!QOR_PLUGIN_PATH\nQOR_POLICY_TOKEN=not-a-token\n",
         "game_server_ip=(none)\ninject_enabled=false\npolicy_fixonly=server-enforced\n"},
        {"valid policy token, untrimmed", {"tok", "  " + valid + " ", "", false, ""},
         "!GAME_SERVER_IP\nQOR_PLUGIN_ENABLED=0\n!QOR_PLUGIN_PATH\nQOR_POLICY_TOKEN=  " + valid + " \n",
         "game_server_ip=(none)\ninject_enabled=false\npolicy_fixonly=true\n"},
        {"policy without fix-only", {"tok", policy_token(false), "plugins", true, ""},
         "!GAME_SERVER_IP\nQOR_PLUGIN_ENABLED=1\nQOR_PLUGIN_PATH=plugins\nQOR_POLICY_TOKEN=" + policy_token(false) + "\n",
         "game_server_ip=(none)\ninject_enabled=true\npolicy_fixonly=false\n"},
    };
    install_fake_game(game_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the old record lets wait_for_record see only the record of this launch.
        std::filesystem::remove(fake_game_record(game_.path()));
        ASSERT_TRUE(launch_game_in(c.params, game_.path(), launcher_.path()).has_value());
        const std::string record = wait_for_record(game_.path());
        // argc=2 with arg1 equal to the token shows the game receives exactly one argument.
        EXPECT_EQ(record, "argc=2\narg1=tok\n" + c.environment + "QOR_TEST_INHERITED=kept\nready\n");
        const std::string log = read_text(launcher_ / "launch.log");
        ASSERT_TRUE(log.starts_with("pid=")) << log;
        EXPECT_GT(std::stoul(pid_from_log(log)), 0u);
        // Everything after the pid line must match the case's three lines exactly.
        EXPECT_EQ(log.substr(log.find('\n') + 1), c.record);
    }
}

// The token contains spaces, quotes and backslashes, so it arrives unchanged only if nothing
// splits or re-quotes it. The log messages carry the policy label and the pid but never the token
// text.
TEST_F(LaunchTest, TokenArrivesAsOneUnchangedArgumentAndIsNeverLogged) {
    install_fake_game(game_.path());
    const std::string token = R"( tok en "quoted" \"back\\slash\ )";
    LogRecorder logs;
    ASSERT_TRUE(launch_game_in({token, std::nullopt, "", false, ""}, game_.path(), launcher_.path()).has_value());
    const std::string record = wait_for_record(game_.path());
    EXPECT_TRUE(record.starts_with("argc=2\narg1=" + token + "\n")) << record;

    const std::string pid = pid_from_log(read_text(launcher_ / "launch.log"));
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "Launching QOR with authentication token (policy=server-enforced)"));
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "QOR launched (PID: " + pid + ")"));
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "QOR launched"));
    EXPECT_FALSE(logs.contains_substring("tok en"));
}

TEST_F(LaunchTest, UsesWorkingDirectoryAndRecordsBesideTheLauncher) {
    install_fake_game(game_.path());
    const auto beside_launcher = qor::platform::executable_path().value().parent_path() / "launch.log";
    // Removing any old log means the later read sees only this launch.
    std::filesystem::remove(beside_launcher);
    {
        // ScopedCwd holds the game folder as the working directory only inside this block, around
        // the launch.
        qor::testing::ScopedCwd cwd(game_.path());
        ASSERT_TRUE(launch_game({"tok", std::nullopt, "", false, "1.2.3.4"}).has_value());
    }
    EXPECT_FALSE(wait_for_record(game_.path()).empty());
    const std::string log = read_text(beside_launcher);
    // The log is removed before the checks so later runs start without it.
    std::filesystem::remove(beside_launcher);
    EXPECT_TRUE(log.find("\ngame_server_ip=1.2.3.4\n") != std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(game_ / "launch.log"));
}

// With no QOR.exe in the game folder, the error gives the full expected path. No launch.log is
// written, so the refusal comes before any logging.
TEST_F(LaunchTest, MissingExecutableNamesTheExpectedPath) {
    const auto result = launch_game_in({"tok", std::nullopt, "", false, ""}, game_.path(), launcher_.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "QOR.exe not found. Please place the launcher in the game directory.\nExpected path: " +
                                  (game_ / "QOR.exe").string());
    EXPECT_FALSE(std::filesystem::exists(launcher_ / "launch.log"));
}

// The forged text puts a second assignment after a NUL, once as the game token and once as the
// policy token. Both must be refused before any process is spawned.
TEST_F(LaunchTest, NulBytesInTheTokenOrEnvironmentAreRefused) {
    install_fake_game(game_.path());
    const std::string forged = std::string("x") + '\0' + "QOR_PLUGIN_PATH=C:\\evil";
    for (const LaunchParams& p : {LaunchParams{forged, std::nullopt, "", true, ""},
                                  LaunchParams{"tok", forged, "", true, ""}}) {
        const auto result = launch_game_in(p, game_.path(), launcher_.path());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "launch parameters contain a NUL character");
    }
    // The pause gives a wrongly started game time to write its record, so an absent record means
    // nothing ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(fake_game_record(game_.path())));
}

// evil.dll sits in the default plugins folder. An allow list without its digest refuses the launch
// when plugins are enabled, but nothing is checked when they are disabled. An upper-case digest
// still allows it. A list of blanks normalises to empty and checks nothing. A 63-digit entry makes
// the token undecodable, so the label falls back to server-enforced and the game starts.
TEST_F(LaunchTest, PluginPolicyDecidesWhetherTheGameStarts) {
    install_fake_game(game_.path());
    std::filesystem::create_directories(game_ / "plugins");
    write_text(game_ / "plugins" / "evil.dll", "evil");
    // The digest is upper-cased to show that matching ignores case.
    std::string upper_hash = qor::crypto::sha256_hex("evil");
    for (auto& ch : upper_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // other is a JSON array holding one digest that never matches evil.dll.
    const std::string other = "[\"" + qor::crypto::sha256_hex("good") + "\"]";

    struct Case {
        std::string name;
        std::string token;
        bool plugins_enabled;
        std::string label;  // "" : refused
    } cases[] = {
        {"disallowed plugin", policy_token(true, other), true, ""},
        {"plugins disabled: no check", policy_token(true, other), false, "true"},
        {"allowed in upper case", policy_token(false, "[\"" + upper_hash + "\"]"), true, "false"},
        {"empty list: no check", policy_token(false, "[\"\", \"  \"]"), true, "false"},
        {"63-digit entry spoils the token", policy_token(true, "[\"" + upper_hash.substr(1) + "\"]"), true,
         "server-enforced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fake_game_record(game_.path()));
        std::filesystem::remove(launcher_ / "launch.log");
        const auto result = launch_game_in({"tok", c.token, "", c.plugins_enabled, ""}, game_.path(), launcher_.path());
        if (c.label.empty()) {
            ASSERT_FALSE(result.has_value());
            // The refusal names the file and the first 12 hex digits of its SHA-256 digest,
            // followed by "...".
            EXPECT_EQ(result.error(), "检测到未授权插件 evil.dll (SHA-256: " + qor::crypto::sha256_hex("evil").substr(0, 12) +
                                          "...)，服务端策略禁止加载，请移除后重试");
            // As above, the pause lets a wrongly started game show itself. The absent launch.log
            // confirms the refusal came before logging.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(std::filesystem::exists(fake_game_record(game_.path()))) << "the game was started";
            EXPECT_FALSE(std::filesystem::exists(launcher_ / "launch.log"));
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(wait_for_record(game_.path()).empty());
        EXPECT_TRUE(read_text(launcher_ / "launch.log").ends_with("\npolicy_fixonly=" + c.label + "\n"));
    }
}

// The result is true only when QOR.exe resolves to a file, directly or through a symbolic link,
// and Script.zpk is a regular file. A folder named Script.zpk fails.
TEST(GameInstalled, NeedsBothFilesAsFiles) {
    struct Case {
        std::string name;
        bool exe_file, exe_link, script_file, script_dir;
        bool expected;
    } cases[] = {
        {"both files", true, false, true, false, true},
        {"executable through a link", false, true, true, false, true},
        {"Script.zpk missing", true, false, false, false, false},
        {"Script.zpk is a folder", true, false, false, true, false},
        {"QOR.exe missing", false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // real.exe is written in every case but linked to only in the link case.
        write_text(dir / "real.exe", "MZ");
        if (c.exe_file) write_text(dir / "QOR.exe", "MZ");
        if (c.exe_link) std::filesystem::create_symlink(dir / "real.exe", dir / "QOR.exe");
        if (c.script_file) write_text(dir / "Script.zpk", "zpk");
        if (c.script_dir) std::filesystem::create_directory(dir / "Script.zpk");
        EXPECT_EQ(game_installed(dir.path()), c.expected);
    }
}

// "linger" keeps the fake game running. Matching must take the whole file name without regard to
// case, so "QOR.exe.bak" is not found.
TEST(RunningGame, FoundByNameIgnoringCaseButNotByPrefix) {
    struct Case {
        std::string file_name;
        bool found;
    } cases[] = {{"QOR.exe", true}, {"QOR.EXE", true}, {"qor.exe", true}, {"QOR.exe.bak", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        TempDir dir;
        const auto exe = install_fake_game(dir.path(), c.file_name, "linger");
        const auto pid = qor::platform::spawn_detached({exe, {"tok"}, {}});
        ASSERT_TRUE(pid.has_value()) << pid.error();
        ProcessGuard guard(*pid, exe);
        // Waiting for the record makes sure the process has started before the search.
        ASSERT_FALSE(wait_for_record(dir.path()).empty());

        const auto running = find_running_game();
        ASSERT_TRUE(running.has_value()) << running.error();
        EXPECT_EQ(std::count(running->begin(), running->end(), *pid), c.found ? 1 : 0);
        // The search must leave the process running.
        EXPECT_TRUE(qor::platform::process_is_alive(*pid));
        if (c.found) {
            EXPECT_TRUE(game_is_running());
        }
    }
}

TEST(RunningGame, WineStyleCommandLineIsFound) {
    // Under Wine the process image is the loader; the game's Windows path is
    // only in the command line.
    char arg0[] = "C:\\Games\\Morvane\\QOR.exe";
    // Thirty seconds of sleep outlasts the polling; the process is killed right after.
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // The child shows its new command line only once its exec has happened.
    auto running = find_running_game();
    // The loop polls up to 200 times at 10 ms, about two seconds, stopping early if the pid
    // appears or a lookup fails.
    for (int i = 0; i < 200 && running &&
                    std::find(running->begin(), running->end(), static_cast<qor::platform::ProcessId>(pid)) == running->end();
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = find_running_game();
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(running.has_value());
    EXPECT_NE(std::find(running->begin(), running->end(), static_cast<qor::platform::ProcessId>(pid)), running->end());
    EXPECT_FALSE(qor::platform::process_is_alive(static_cast<qor::platform::ProcessId>(pid)));
}

// "exit" makes the fake game quit after writing its record. The loop polls for up to five seconds
// until it is gone.
TEST(RunningGame, ProcessIsAliveOnlyWhileItRuns) {
    TempDir dir;
    const auto exe = install_fake_game(dir.path(), "QOR.exe", "exit");
    const auto pid = qor::platform::spawn_detached({exe, {"tok"}, {}});
    ASSERT_TRUE(pid.has_value());
    ASSERT_FALSE(wait_for_record(dir.path()).empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (qor::platform::process_is_alive(*pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(qor::platform::process_is_alive(*pid));
    // Ids 0 and 0xFFFFFFF0 must also be reported not alive.
    EXPECT_FALSE(qor::platform::process_is_alive(0));
    EXPECT_FALSE(qor::platform::process_is_alive(0xFFFFFFF0u));
}

// close_running_game would reach every QOR.exe on the machine, including other
// tests' children, so these close the fixture by id with the same grace.
namespace {

// A fake game started in `mode`, running and recorded; killed when the test ends.
struct StartedGame {
    // Members are destroyed in reverse order, so guard kills the process before dir removes its
    // folder.
    TempDir dir;
    std::filesystem::path exe;
    qor::platform::ProcessId pid = 0;
    // guard is optional because it can only be emplaced once spawning has given a pid.
    std::optional<ProcessGuard> guard;

    // Failures throw, since a constructor cannot return an error. The guard is set before the
    // wait, so a game that never writes its record is still killed while the throw unwinds.
    explicit StartedGame(std::string_view mode) {
        exe = install_fake_game(dir.path(), "QOR.exe", mode);
        auto spawned = qor::platform::spawn_detached({exe, {"tok"}, {}});
        if (!spawned) throw std::runtime_error(spawned.error());
        pid = *spawned;
        guard.emplace(pid, exe);
        if (wait_for_record(dir.path()).empty()) throw std::runtime_error("the fake game did not start");
    }
    std::string record() const { return read_text(fake_game_record(dir.path())); }
};

}  // namespace

// A "linger" game ends when asked politely. close_processes must return well inside the grace
// period, and the record must end with "closed". The stop callback here never asks to stop.
TEST(CloseGame, PoliteGameEndsWithinTheGraceWithoutBeingKilled) {
    StartedGame game("linger");
    const auto start = std::chrono::steady_clock::now();
    // Id 0 would mean "our own process group" to kill(); it must be skipped.
    qor::platform::close_processes({0, game.pid}, kCloseGrace, [] { return false; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(qor::platform::process_is_alive(game.pid));
    EXPECT_TRUE(game.record().ends_with("ready\nclosed\n"));
}

// A "stubborn" game ignores the polite request. The close takes the whole kCloseGrace, within 100
// ms, then kills the game, and its record never gets "closed".
TEST(CloseGame, StubbornGameIsKilledAfterTheGrace) {
    StartedGame game("stubborn");
    const auto start = std::chrono::steady_clock::now();
    qor::platform::close_processes({game.pid}, kCloseGrace, [] { return false; });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kCloseGrace - std::chrono::milliseconds(100));
    EXPECT_LT(took, kCloseGrace + std::chrono::seconds(2));
    EXPECT_FALSE(qor::platform::process_is_alive(game.pid));
    EXPECT_TRUE(game.record().ends_with("ready\n"));
}

// The stop callback turns true after 200 ms, and close_processes must return within a second, long
// before the grace period ends. The game is killed afterwards by its guard.
TEST(CloseGame, StopRequestEndsTheWaitPromptly) {
    StartedGame game("stubborn");
    const auto start = std::chrono::steady_clock::now();
    const auto stop_at = start + std::chrono::milliseconds(200);
    qor::platform::close_processes({game.pid}, kCloseGrace, [&] { return std::chrono::steady_clock::now() >= stop_at; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

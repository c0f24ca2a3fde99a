// The Windows half of the platform layer against the real system calls:
// DPAPI, Toolhelp snapshots and closing a game, CreateProcessW with an
// environment block, the adapter list and the console of a GUI program.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/platform.hpp"
#include "windows_support.hpp"

using namespace qor::testing;
namespace platform = qor::platform;

namespace {

// Copies each char of the view into a byte vector, so multi-byte UTF-8 sequences pass through as
// raw bytes and nothing is converted.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A handle taken right after the start, so the exit code stays readable
// after the process has gone.
struct Watched {
    // Stays null when OpenProcess fails; exit_code checks it before any wait.
    HANDLE handle = nullptr;
    // SYNCHRONIZE allows the wait and PROCESS_QUERY_LIMITED_INFORMATION allows GetExitCodeProcess.
    // The handle is opened here, so a Watched must be built while the pid still names the running
    // child.
    explicit Watched(platform::ProcessId pid) : handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {}
    ~Watched() {
        if (handle) CloseHandle(handle);
    }
    // Returns nullopt when there is no handle or the process has not ended within wait_ms. Only a
    // signalled handle reaches GetExitCodeProcess, so a still-running process never yields a code.
    std::optional<DWORD> exit_code(DWORD wait_ms) const {
        if (!handle || WaitForSingleObject(handle, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return code;
    }
};

}  // namespace

TEST(Dpapi, RoundTripGivesTheBytesBackAndEveryBlobDiffers) {
    ASSERT_TRUE(platform::has_system_user_protection());
    // The secret mixes non-ASCII Latin letters, embedded double quotes and CJK text; bytes_of
    // copies its UTF-8 bytes one for one, so the round trip must give back exactly these bytes.
    const std::string secret = "pässwörd \"with\" 密码";
    const auto first = platform::system_protect_for_user(bytes_of(secret));
    const auto second = platform::system_protect_for_user(bytes_of(secret));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    // Sealing the same bytes twice must give two different blobs.
    EXPECT_NE(*first, *second) << "a fresh salt per call";
    // std::search looks for the plaintext bytes as one contiguous run inside the blob; getting
    // end() back means they do not appear.
    EXPECT_EQ(std::search(first->begin(), first->end(), secret.begin(), secret.end()), first->end())
        << "the secret shows in the blob";
    for (const auto& blob : {*first, *second}) {
        const auto plain = platform::system_unprotect_for_user(blob);
        ASSERT_TRUE(plain.has_value()) << plain.error();
        EXPECT_EQ(std::string(plain->begin(), plain->end()), secret);
    }
    // A byte of the sealed data and its signature at the end (Wine, unlike
    // Windows, does not check the header's master-key fields).
    auto damaged = *first;
    // XOR with the nonzero 0x5a always changes the byte. For example, in a 200-byte blob index 176
    // is flipped, and unsealing must then fail.
    damaged[damaged.size() - 24] ^= 0x5a;
    EXPECT_FALSE(platform::system_unprotect_for_user(damaged).has_value());
    // An empty blob must fail rather than unseal to empty text.
    EXPECT_FALSE(platform::system_unprotect_for_user({}).has_value());
}

TEST(Spawn, ArgumentsSurviveQuotingAndTheEnvironmentBlockOverrides) {
    const TempDir dir;
    const auto exe = install_fake_game(dir.path());
    ScopedEnv inherited("QOR_TEST_INHERITED", "kept as it was");
    ScopedEnv stale("Game_Server_Ip", "stale");  // names are case-insensitive: the extra value replaces it
    ScopedEnv unset("QOR_PLUGIN_PATH", std::nullopt);
    const std::vector<std::string> arguments = {
        "token-abc", "with space", "quote\"inside", "trailing\\", "back\\\\\"slash\\", "", "tab\there", "令牌"};
    const auto pid = platform::spawn_detached(
        {exe, arguments, {{"GAME_SERVER_IP", "10.0.0.5"}, {"QOR_PLUGIN_ENABLED", "1"}, {"QOR_POLICY_TOKEN", "a.b c"}}});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    ProcessGuard guard(*pid);
    // argc includes the program name: 8 arguments give "argc=9". The arguments are then numbered
    // from arg1.
    std::string expected = "argc=" + std::to_string(arguments.size() + 1) + "\n";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        expected += "arg" + std::to_string(i + 1) + "=" + arguments[i] + "\n";
    }
    expected += "GAME_SERVER_IP=10.0.0.5\nQOR_PLUGIN_ENABLED=1\n!QOR_PLUGIN_PATH\nQOR_POLICY_TOKEN=a.b c\n"
                "QOR_TEST_INHERITED=kept as it was\nready\n";
    EXPECT_EQ(wait_for_record(dir.path()), expected);
}

TEST(Spawn, MissingProgramGivesTheSystemErrorText) {
    const TempDir dir;
    // The folder is empty, so the program file does not exist. The error text must carry the
    // system code 2, which is the file-not-found error.
    const auto failed = platform::spawn_detached({dir / "QOR.exe", {"t"}, {}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
}

TEST(RunningGame, SnapshotFindsQorExeInAnyCaseButNotLookalikes) {
    const TempDir dir;
    std::filesystem::create_directories(dir / "other");
    const auto game = platform::spawn_detached({install_fake_game(dir.path(), "QOR.EXE", "linger"), {"t"}, {}});
    ASSERT_TRUE(game.has_value()) << game.error();
    ProcessGuard game_guard(*game);
    // This name starts with "QOR.exe" but is a different file name, so a prefix match would
    // wrongly report it. It sits in its own folder so its mode file and record stay apart from the
    // game's.
    const auto lookalike =
        platform::spawn_detached({install_fake_game(dir / "other", "QOR.exe.bak.exe", "linger"), {"t"}, {}});
    ASSERT_TRUE(lookalike.has_value()) << lookalike.error();
    ProcessGuard lookalike_guard(*lookalike);
    // Waits until the game in dir has written "ready", so the snapshot is taken while it is
    // running.
    ASSERT_FALSE(wait_for_record(dir.path()).empty());

    const auto found = platform::find_processes_named("qor.exe");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_NE(std::find(found->begin(), found->end(), *game), found->end());
    EXPECT_EQ(std::find(found->begin(), found->end(), *lookalike), found->end());
    EXPECT_TRUE(platform::process_is_alive(*game));
}

TEST(CloseGame, PoliteGameClosesThroughItsWindowAndStubbornOneIsTerminated) {
    struct Case {
        const char* mode;
        DWORD exit_code;
        bool closed_record;
    } cases[] = {{"linger", 0, true}, {"stubborn", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const TempDir dir;
        const auto pid = platform::spawn_detached({install_fake_game(dir.path(), "QOR.exe", c.mode), {"t"}, {}});
        ASSERT_TRUE(pid.has_value()) << pid.error();
        ProcessGuard guard(*pid);
        // Opened before close_processes, so the exit code can still be read after the process is
        // gone.
        Watched watched(*pid);
        ASSERT_FALSE(wait_for_record(dir.path()).empty());
        const auto started = std::chrono::steady_clock::now();
        platform::close_processes({*pid}, std::chrono::milliseconds(3000), [] { return false; });
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(watched.exit_code(5000), c.exit_code);
        EXPECT_FALSE(platform::process_is_alive(*pid));
        const bool closed = read_text(dir / "fake_game_record.txt").ends_with("closed\n");
        EXPECT_EQ(closed, c.closed_record);
        // A polite close must finish inside the 3000 ms grace. A terminated one must have waited
        // nearly the whole grace, and the 2900 ms bound leaves 100 ms for clock slack.
        if (c.closed_record) EXPECT_LT(took, std::chrono::milliseconds(3000));
        else EXPECT_GE(took, std::chrono::milliseconds(2900)) << "terminated before the grace period";
    }
}

TEST(Adapters, AdapterListGivesUsableHardwareAddresses) {
    const auto adapters = platform::network_adapters();
    ASSERT_TRUE(adapters.has_value()) << adapters.error();
    ASSERT_FALSE(adapters->empty());
    bool usable = false;
    for (const auto& a : *adapters) {
        EXPECT_FALSE(a.name.empty());
        // No adapter may report more than 8 address bytes.
        EXPECT_LE(a.hardware_address.size(), 8u) << a.name;
        // An adapter counts as usable when it is not loopback, has exactly 6 address bytes, and at
        // least one of them is nonzero.
        if (!a.loopback && a.hardware_address.size() == 6 &&
            std::any_of(a.hardware_address.begin(), a.hardware_address.end(), [](auto b) { return b != 0; })) {
            usable = true;
        }
    }
    EXPECT_TRUE(usable) << "no non-loopback adapter with a six-byte address";
}

// The GUI-subsystem launcher started with its output redirected (as a
// console or a script would): the log reaches that output, and closing the
// window the way Windows asks ends it with status 0.
TEST(Console, GuiLauncherLogsToRedirectedOutputAndEndsCleanlyWhenClosed) {
    const TempDir dir;
    write_text(dir / "Config.toml",
               "server_url = \"http://127.0.0.1:9\"\naes_key = \"" + std::string(64, 'a') +
                   "\"\nlanguage = \"English\"\nbg_fill_mode = \"Fill\"\nplugins_path = \"plugins\"\n"
                   "plugin_inject_enabled = false\nupdate_api_url = \"\"\nclient_manifest_url = \"\"\n");
    write_text(dir / "QOR.exe", "not a game");
    write_text(dir / "Script.zpk", "scripts");
    // APPDATA points into the temporary folder, so whatever the launcher keeps under APPDATA stays
    // inside it.
    ScopedEnv appdata("APPDATA", (dir / "appdata").string());
    ScopedEnv no_colour("NO_COLOR", "1");
    // The path is quoted so spaces in it survive. dir becomes the launcher's working folder, and
    // its output and error go to files there.
    auto launcher = RedirectedChild::start(L"\"" + beside_tests("qor-launcher.exe").wstring() + L"\"", dir.path());
    ASSERT_TRUE(launcher.has_value());
    EXPECT_TRUE(wait_until([&] { return launcher->out().find("QOR Launcher starting...") != std::string::npos; },
                           std::chrono::seconds(30)));
    // After the first wait, the exact log prefix is checked: level, target, then the message.
    EXPECT_NE(launcher->out().find(" INFO qor_launcher: QOR Launcher starting..."), std::string::npos) << launcher->out();
    EXPECT_EQ(launcher->out().find("\x1b["), std::string::npos) << "colour escapes despite NO_COLOR";
    // Its window is up once the fonts are in: the CJK group lines come first.
    EXPECT_TRUE(wait_until([&] { return launcher->out().find("cjk_ko") != std::string::npos; },
                           std::chrono::seconds(30)));
    // Exit code 0 shows the launcher ended through the window close within the 10 s grace.
    platform::close_processes({launcher->pid()}, std::chrono::seconds(10), [] { return false; });
    EXPECT_EQ(launcher->exit_code(std::chrono::seconds(5)), 0u) << launcher->out() << launcher->err();
    EXPECT_EQ(launcher->err(), "");
}

TEST(Console, OutputIsNoTerminalWhenRedirected) {
    // Both checks expect false. The second one shows that attach_parent_console does not turn the
    // redirected error output into a terminal.
    EXPECT_FALSE(platform::error_output_is_terminal());
    platform::attach_parent_console();  // no console to attach to: harmless
    EXPECT_FALSE(platform::error_output_is_terminal());
}

TEST(FolderLock, HoldsExcludeEachOtherUnlessBothReadAndAGameStartedMeanwhileKeepsNone) {
    using Mode = platform::FileLock::Mode;
    const struct {
        Mode first, second;
        bool second_taken;
    } cases[] = {{Mode::Exclusive, Mode::Exclusive, false},
                 {Mode::Exclusive, Mode::Shared, false},
                 {Mode::Shared, Mode::Exclusive, false},
                 {Mode::Shared, Mode::Shared, true}};
    for (const auto& c : cases) {
        const TempDir dir;
        const auto path = dir / ".qor-folder.lock";
        {
            const auto first = platform::FileLock::try_lock(path, c.first);
            ASSERT_TRUE(first.has_value()) << first.error().detail;
            const auto second = platform::FileLock::try_lock(path, c.second);
            EXPECT_EQ(second.has_value(), c.second_taken);
            if (!second) {
                // A refusal caused by the first hold must be reported with held set.
                EXPECT_TRUE(second.error().held) << second.error().detail;
            }
        }
        // Releasing a lock leaves the lock file in place, yet it can be locked exclusively again.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(platform::FileLock::try_lock(path, Mode::Exclusive).has_value());
    }

    // A game started while the launcher holds the folder keeps no handle of it.
    const TempDir dir;
    const auto path = dir / ".qor-folder.lock";
    // Declared outside the lock's scope so the game's guard outlives the lock.
    std::optional<platform::ProcessId> game;
    {
        const auto held = platform::FileLock::try_lock(path, Mode::Exclusive);
        ASSERT_TRUE(held.has_value()) << held.error().detail;
        const auto started = platform::spawn_detached({install_fake_game(dir.path(), "QOR.exe", "linger"), {"t"}, {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        game = *started;
    }
    ProcessGuard guard(*game);
    ASSERT_FALSE(wait_for_record(dir.path()).empty());
    EXPECT_TRUE(platform::FileLock::try_lock(path, Mode::Exclusive).has_value());
}

TEST(FreeDiskSpace, IsWhatTheCallerMayStillWrite) {
    const TempDir dir;
    const auto free = platform::free_disk_space(dir.path());
    ASSERT_TRUE(free.has_value()) << free.error();
    const auto space = std::filesystem::space(dir.path());
    // The subtraction runs in whichever direction stays non-negative, so the unsigned values
    // cannot wrap.
    const auto difference = *free > space.available ? *free - space.available : space.available - *free;
    // 256u << 20 is 268,435,456 bytes (256 MiB). This tolerance allows for other writes to the
    // disk between the two queries.
    EXPECT_LT(difference, 256u << 20) << *free << " against " << space.available;
    // A path whose folders do not exist must fail rather than report a size.
    EXPECT_FALSE(platform::free_disk_space(dir / "missing" / "deeper").has_value());
}

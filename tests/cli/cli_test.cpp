// qor-cli run as a child process against the reference game server on
// loopback, in a temporary game folder with its own application data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <thread>

#include "build_settings.hpp"
#include "texts/text_table.hpp"
#include "config/app_config.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fake_game.hpp"
#include "game/launch.hpp"
#include "game/machine_id.hpp"
#include "game_server.hpp"
#include "storage/credentials.hpp"
#include "support/cli_runner.hpp"
#include "support/realm.hpp"
#include "test_support.hpp"
#include "user_store.hpp"

extern char** environ;

using namespace qor;
using qor::testing::CliRun;
using qor::testing::install_fake_game;
using qor::testing::ProcessGuard;
using qor::testing::read_text;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::wait_for_record;
using qor::testing::write_text;
using texts::kEnglish;
using texts::Text;

namespace {

constexpr std::string_view kNoClientInstalled = "The game is not installed yet: run qor-cli install first";

std::string row(Text t) { return std::string(kEnglish[t]); }

bool machine_id_available() { return game::machine_id().has_value(); }

// A game folder with Config.toml pointing at a fresh server, and the
// account store behind that server.
struct CliWorld {
    TempDir root;
    std::filesystem::path game = root / "game";
    std::filesystem::path appdata = root / "appdata";
    qor::testing::Realm realm{false, [](devserver::ServerOptions& o) {
                                  o.policy = devserver::PolicyMode::Http;
                                  o.game_server_ip = "10.1.2.3";
                              }};
    // Nothing qor-cli prints may contain these.
    std::vector<std::string> secrets = {realm.key_hex()};

    CliWorld() {
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        write_config(config());
    }

    config::AppConfig config() const {
        config::AppConfig c;
        c.server_url = realm.url;
        c.aes_key = realm.key_hex();
        c.language = texts::Language::English;
        return c;
    }
    void write_config(const config::AppConfig& c) const {
        ASSERT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }

    void install_game(std::string_view mode = "exit") const {
        install_fake_game(game, "QOR.exe", mode);
        write_text(game / "Script.zpk", "zpk");
    }

    devserver::UserStore store() const { return realm.store(); }
    void add_user(std::string_view name, std::string_view password) {
        ASSERT_TRUE(store().add_user(name, password).has_value());
        remember_secret(password);
    }
    bool password_works(std::string_view name, std::string_view password) const {
        return store().check_credentials(name, crypto::md5_hex(password)).has_value();
    }
    void remember_secret(std::string_view password) {
        secrets.emplace_back(password);
        secrets.push_back(crypto::md5_hex(password));
    }

    std::filesystem::path credentials_file() const { return appdata / "QOR Login" / "credentials.dat"; }
    // Saves a login the way the launcher would, for this world's user data.
    void save_login(std::string_view user, std::string_view password) const {
        ScopedEnv env("APPDATA", appdata.string());
        auto storage = storage::CredentialStorage::create_in(appdata);
        ASSERT_TRUE(storage.has_value()) << storage.error();
        ASSERT_TRUE(storage->save(user, password).has_value());
    }

    // Runs qor-cli in the game folder with this world's application data;
    // nothing it prints may contain a secret.
    pid_t start(const std::vector<std::string>& args, int stdin_fd) const { return runner().start(args, stdin_fd); }
    CliRun finish(pid_t pid) const { return runner().finish(pid, secrets); }
    CliRun run(const std::vector<std::string>& args, std::string_view input = "") const {
        return runner().run(args, input, secrets);
    }
    qor::testing::CliRunner runner() const { return {root.path(), game, appdata}; }
};

std::string record_value(const std::string& record, std::string_view name) {
    const std::string key = "\n" + std::string(name) + "=";
    const auto at = ("\n" + record).find(key);
    if (at == std::string::npos) return "<absent>";
    const auto start = at + key.size() - 1;
    return record.substr(start, record.find('\n', start) - start);
}

// The record of a game started in "exit" mode, once that game has ended, so
// that the next login does not find it still running.
std::string wait_for_finished_game(const std::filesystem::path& dir) {
    const std::string record = wait_for_record(dir);
    for (int i = 0; i < 500 && game::game_is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return record;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Ends a qor-cli that a failed assertion left waiting for input.
struct Reaper {
    pid_t pid = 0;
    ~Reaper() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// What still runs as QOR.exe once a game an earlier test started has had
// a few seconds to finish: "" or each process with its /proc state line.
std::string games_left_running() {
    for (int i = 0; i < 500 && game::game_is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!game::game_is_running()) return {};
    std::string found;
    for (const auto pid : game::find_running_game().value_or(std::vector<platform::ProcessId>{})) {
        found += std::to_string(pid) + ": " + read_text("/proc/" + std::to_string(pid) + "/stat") + "\n";
    }
    return found.empty() ? "?" : found;
}

#define SKIP_WITHOUT_MACHINE_ID()                                                              \
    if (!machine_id_available()) GTEST_SKIP() << "no network adapter gives a machine identity"; \
    ASSERT_EQ(games_left_running(), "") << "another QOR.exe is running on this machine"

}  // namespace

TEST(CliUsage, BadUsageExitsTwoAndNeverEchoesValues) {
    CliWorld world;
    world.remember_secret("Typed-By-Mistake");
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"logon"},
        {"login", "--qq", "12345"},
        {"register", "--remember"},
        {"passwd", "--yes"},
        {"login", "--user"},
        {"login", "--remember=yes"},
        {"login", "--user", "a", "--user=b"},
        {"login", "--password=Typed-By-Mistake"},
        {"login", "--user", "hero", "Typed-By-Mistake"},
        // A CA file that is not there is bad usage, found before any work.
        {"update", "--ca-file", (world.root / "no-such-ca.pem").string()},
        {"install", "--ca-file", world.root.path().string()},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliRun run = world.run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("qor-cli --help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }

    // Nothing ran: not even the log file was opened.
    EXPECT_FALSE(std::filesystem::exists(world.game / "qor-cli.log"));

    const CliRun help = world.run({"login", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: qor-cli")) << help.out;
    const CliRun version = world.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qor-cli " + std::string(build_settings::kLauncherVersion) + "\n");
}

TEST(CliLogFile, LogLinesGoToTheGameFolderAndToStandardErrorOnlyWhenVerbose) {
    CliWorld world;
    world.remember_secret("Log-Pass-1");
    const auto log_file = world.game / "qor-cli.log";

    const CliRun quiet = world.run({"register", "--user", "quiet_player"}, "Log-Pass-1\nLog-Pass-1\n");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("Register task started"), std::string::npos) << quiet.err;
    EXPECT_NE(read_text(log_file).find(" INFO qor_launcher::cli: Register task started: user=quiet_player\n"),
              std::string::npos);

    const CliRun verbose = world.run({"register", "--user", "loud_player", "--verbose"}, "Log-Pass-1\nLog-Pass-1\n");
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("Register task started: user=loud_player\n"), std::string::npos) << verbose.err;
    const std::string both = read_text(log_file);
    EXPECT_LT(both.find("user=quiet_player"), both.find("user=loud_player")) << "runs add to the log";

    // A full log is moved aside when a run starts.
    const std::string full(1'100'000, 'x');
    write_text(log_file, full);
    const CliRun rotated = world.run({"verify"});
    EXPECT_EQ(rotated.status, 1);
    EXPECT_EQ(read_text(world.game / "qor-cli.log.1"), full);
    const std::string fresh = read_text(log_file);
    EXPECT_LT(fresh.size(), 10'000u);
    EXPECT_NE(fresh.find("Loading config from"), std::string::npos) << fresh;

    // Something that is not a file there is refused without waiting on it.
    std::filesystem::remove(log_file);
    ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
    const CliRun fifo = world.run({"verify"});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("qor-cli: cannot write qor-cli.log: "), std::string::npos) << fifo.err;
    EXPECT_NE(fifo.err.find(kNoClientInstalled), std::string::npos) << "the command still runs";
}

TEST(CliRegister, RepliesAndRefusalsUseTheWindowsTexts) {
    CliWorld world;
    for (const char* pw : {"Reg-Pass-1", "Reg-Pass-2", "Reg-Pass-X", "Reg-Pass-3"}) world.remember_secret(pw);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string text;  // on standard output when it succeeded, else on standard error
    } cases[] = {
        // Line ends of either kind are not part of the password.
        {{"register", "--user", "new_player", "--qq", "123456"}, "Reg-Pass-1\r\nReg-Pass-1\r\n", 0,
         row(Text::RegistrationSuccessful)},
        {{"register", "--user", "new_player"}, "Reg-Pass-2\nReg-Pass-2\n", 1, row(Text::UserExists)},
        {{"register", "--user", "other_player"}, "Reg-Pass-1\nReg-Pass-X\n", 1, row(Text::PasswordsDoNotMatch)},
        {{"register", "--user", "other_player"}, "", 1, row(Text::EnterPassword)},
        {{"register"}, "\n", 1, row(Text::EnterUsername)},
        {{"register", "--user", "no"}, "Reg-Pass-1\nReg-Pass-1\n", 1, row(Text::InvalidUsername)},
        {{"register", "--user", "qq_player", "--qq", "12"}, "Reg-Pass-1\nReg-Pass-1\n", 1, row(Text::InvalidQq)},
        // The name can be typed too; the last line may lack its line end.
        {{"register"}, "typed_player\nReg-Pass-3\nReg-Pass-3", 0, row(Text::RegistrationSuccessful)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.input);
        const CliRun run = world.run(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.text + "\n"), std::string::npos) << run.out << run.err;
    }
    EXPECT_TRUE(world.password_works("new_player", "Reg-Pass-1"));
    EXPECT_TRUE(world.password_works("typed_player", "Reg-Pass-3"));
    EXPECT_FALSE(world.password_works("other_player", "Reg-Pass-1"));
}

TEST(CliRegister, ConfigurationAndTransportFailures) {
    CliWorld world;
    world.remember_secret("Reg-Pass-1");
    const auto base = world.config();
    auto unconfigured = base;
    unconfigured.aes_key.clear();
    auto bad_key = base;
    bad_key.aes_key = std::string(64, 'z');
    auto japanese = base;
    japanese.language = texts::Language::Ja;
    struct Case {
        std::string name;
        config::AppConfig config;
        std::string input;
        std::string text;
    } cases[] = {
        {"unconfigured", unconfigured, "Reg-Pass-1\nReg-Pass-1\n", row(Text::ServerNotConfigured) + "\n"},
        {"undecodable key", bad_key, "Reg-Pass-1\nReg-Pass-1\n", row(Text::ClientNotInitialized) + "\n"},
        {"configured language", japanese, "Reg-Pass-1\nother\n",
         std::string(texts::kJapanese[Text::PasswordsDoNotMatch]) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.write_config(c.config);
        const CliRun run = world.run({"register", "--user", "new_player"}, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    }

    world.write_config(base);
    world.realm.server->stop();
    const CliRun offline = world.run({"register", "--user", "new_player"}, "Reg-Pass-1\nReg-Pass-1\n");
    EXPECT_EQ(offline.status, 1);
    // What to do, in the player's words; the library's sentence in the log.
    EXPECT_NE(offline.err.find(row(Text::NetworkError) +
                               ": the server refused the connection (it may be down, or the address may be wrong); "
                               "try again later\n"),
              std::string::npos)
        << offline.err;
    EXPECT_EQ(offline.err.find("Couldn't"), std::string::npos) << offline.err;
    const std::string log = read_text(world.game / "qor-cli.log");
    EXPECT_NE(log.find("Account request failed: error sending request for url ("), std::string::npos) << log;
}

TEST(CliConfig, ADamagedConfigTomlIsMovedAsideAndSaidOnce) {
    CliWorld world;
    write_text(world.game / "Config.toml", "server_url = = \"half a line\n");
    const CliRun first = world.run({"verify"});
    EXPECT_EQ(first.status, 1);
    // The empty settings speak the launcher's own language.
    EXPECT_TRUE(first.err.starts_with("Config.toml 已损坏，已移至 Config.toml.corrupted，请在启动器设置或 Config.toml 中重新填写设置\n"))
        << first.err;
    EXPECT_EQ(read_text(world.game / "Config.toml.corrupted"), "server_url = = \"half a line\n");
    EXPECT_NE(read_text(world.game / "qor-cli.log").find("moved to "), std::string::npos) << "the log keeps its lines";

    // Nothing damaged the next time: nothing said.
    const CliRun second = world.run({"verify"});
    EXPECT_EQ(second.err.find("Config.toml.corrupted"), std::string::npos) << second.err;
}

TEST(CliLogin, RememberedLoginIsSavedReusedAndForgotten) {
    SKIP_WITHOUT_MACHINE_ID();
    CliWorld world;
    world.add_user("hero_one", "Hero-Pass-1");
    world.install_game();
    const auto launch_log = qor::testing::cli_program().parent_path() / "launch.log";
    std::filesystem::remove(launch_log);

    const CliRun first = world.run({"login", "--user", "hero_one", "--remember"}, "Hero-Pass-1\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, row(Text::LoginSuccessful) + "\n");
    const std::string record = wait_for_finished_game(world.game);
    ASSERT_FALSE(record.empty());
    const std::string token = record_value(record, "arg1");
    EXPECT_EQ(record_value(record, "argc"), "2");
    EXPECT_EQ(token.size(), 64u) << record;
    EXPECT_EQ(record_value(record, "GAME_SERVER_IP"), "10.1.2.3");
    EXPECT_EQ(record_value(record, "QOR_PLUGIN_ENABLED"), "1");
    EXPECT_EQ(record_value(record, "QOR_PLUGIN_PATH"), "plugins");
    EXPECT_FALSE(record_value(record, "QOR_POLICY_TOKEN").empty()) << record;
    EXPECT_EQ(record.find("!QOR_POLICY_TOKEN"), std::string::npos) << record;
    EXPECT_EQ(first.out.find(token), std::string::npos) << "printed the token";
    EXPECT_EQ(first.err.find(token), std::string::npos) << "printed the token";
    EXPECT_NE(read_text(launch_log).find("game_server_ip=10.1.2.3\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(world.credentials_file()));

    // No name and no password: the saved login is used and kept.
    std::filesystem::remove(qor::testing::fake_game_record(world.game));
    const CliRun saved = world.run({"login"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string second_record = wait_for_finished_game(world.game);
    ASSERT_FALSE(second_record.empty());
    EXPECT_NE(record_value(second_record, "arg1"), token);
    EXPECT_TRUE(std::filesystem::exists(world.credentials_file()));

    // A typed login without --remember forgets the saved one.
    const CliRun typed = world.run({"login", "--user", "hero_one"}, "Hero-Pass-1\n");
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_FALSE(std::filesystem::exists(world.credentials_file()));
}

TEST(CliLogin, RefusalsStartNothingAndKeepTheSavedLogin) {
    SKIP_WITHOUT_MACHINE_ID();
    CliWorld world;
    world.add_user("hero_one", "Hero-Pass-1");
    world.remember_secret("Wrong-Pass-1");
    world.install_game();
    world.save_login("hero_one", "Hero-Pass-1");
    const std::string saved = read_text(world.credentials_file());
    ASSERT_FALSE(saved.empty());

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string text;
        std::function<void()> setup = [] {};
    } cases[] = {
        {"wrong password", {"login", "--user", "hero_one", "--remember"}, "Wrong-Pass-1\n",
         row(Text::WrongCredentials)},
        {"unknown user", {"login", "--user", "nobody_here"}, "Hero-Pass-1\n", row(Text::WrongCredentials)},
        {"empty password", {"login", "--user", "hero_one"}, "\n", row(Text::EnterUsernameAndPassword)},
        {"banned", {"login", "--user", "hero_one"}, "Hero-Pass-1\n", row(Text::AccountBanned),
         [&] { ASSERT_TRUE(world.store().set_banned("hero_one", true).has_value()); }},
        {"no client", {"login", "--user", "hero_one"}, "Hero-Pass-1\n", std::string(kNoClientInstalled),
         [&] { std::filesystem::remove(world.game / "Script.zpk"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const CliRun run = world.run(c.args, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.text + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_text(world.credentials_file()), saved);
    }
    EXPECT_FALSE(std::filesystem::exists(qor::testing::fake_game_record(world.game)));
}

TEST(CliLogin, RunningGameIsClosedOnlyWhenConfirmed) {
    SKIP_WITHOUT_MACHINE_ID();
    CliWorld world;
    world.add_user("hero_one", "Hero-Pass-1");
    world.install_game();
    const auto running_dir = world.root / "running";
    std::filesystem::create_directories(running_dir);
    const auto running_exe = install_fake_game(running_dir, "QOR.exe", "linger");
    const auto pid = platform::spawn_detached({running_exe, {"old-token"}, {}});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    ProcessGuard guard(*pid, running_exe);
    ASSERT_FALSE(wait_for_record(running_dir).empty());

    const CliRun declined = world.run({"login", "--user", "hero_one"}, "Hero-Pass-1\nn\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(declined.out, row(Text::LoginSuccessful) + "\n");
    EXPECT_NE(declined.err.find(row(Text::GameAlreadyRunningTitle) + "\n" + row(Text::GameAlreadyRunningPrompt)),
              std::string::npos)
        << declined.err;
    EXPECT_TRUE(platform::process_is_alive(*pid));
    EXPECT_FALSE(std::filesystem::exists(qor::testing::fake_game_record(world.game)));

    const CliRun confirmed = world.run({"login", "--user", "hero_one", "--yes"}, "Hero-Pass-1\n");
    EXPECT_EQ(confirmed.status, 0) << confirmed.err;
    EXPECT_NE(confirmed.err.find(row(Text::ClosingGame)), std::string::npos) << confirmed.err;
    EXPECT_NE(read_text(qor::testing::fake_game_record(running_dir)).find("closed\n"), std::string::npos);
    EXPECT_FALSE(wait_for_finished_game(world.game).empty());
}

TEST(CliPasswd, NewPasswordReplacesTheOldAndTheSavedLoginIsUntouched) {
    CliWorld world;
    world.add_user("hero_two", "Old-Pass-1");
    for (const char* pw : {"New-Pass-2", "New-Pass-X", "Wrong-Old-1"}) world.remember_secret(pw);
    world.save_login("hero_two", "Old-Pass-1");
    const std::string saved = read_text(world.credentials_file());

    struct Case {
        std::string input;
        int status;
        std::string text;
    } cases[] = {
        {"Old-Pass-1\nNew-Pass-2\nNew-Pass-X\n", 1, row(Text::PasswordsDoNotMatch)},
        {"Old-Pass-1\n\n", 1, row(Text::EnterNewPassword)},
        {"\n", 1, row(Text::EnterCurrentPassword)},
        {"Wrong-Old-1\nNew-Pass-2\nNew-Pass-2\n", 1, row(Text::WrongCredentials)},
        {"Old-Pass-1\nNew-Pass-2\nNew-Pass-2\n", 0, row(Text::PasswordChangedSuccessfully)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const CliRun run = world.run({"passwd", "--user", "hero_two"}, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.text + "\n"), std::string::npos) << run.out << run.err;
        EXPECT_EQ(read_text(world.credentials_file()), saved);
    }
    EXPECT_TRUE(world.password_works("hero_two", "New-Pass-2"));
    EXPECT_FALSE(world.password_works("hero_two", "Old-Pass-1"));

    SKIP_WITHOUT_MACHINE_ID();
    world.install_game();
    // The saved login still holds the old password and is now refused.
    const CliRun stale = world.run({"login"});
    EXPECT_EQ(stale.status, 1);
    EXPECT_NE(stale.err.find(row(Text::WrongCredentials)), std::string::npos) << stale.err;
    const CliRun fresh = world.run({"login", "--user", "hero_two"}, "New-Pass-2\n");
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_FALSE(wait_for_finished_game(world.game).empty());
}

// A pseudo-terminal as standard input: what the terminal would show is
// read back from its master side.
TEST(CliSecretInput, TerminalDoesNotEchoThePasswordAndGetsItsEchoBack) {
    SKIP_WITHOUT_MACHINE_ID();
    CliWorld world;
    world.add_user("hero_one", "Hero-Pass-1");
    world.remember_secret("Pty-Secret-9");
    world.install_game();

    const Fd master{::posix_openpt(O_RDWR | O_NOCTTY)};
    ASSERT_GE(master.fd, 0);
    ASSERT_EQ(::grantpt(master.fd), 0);
    ASSERT_EQ(::unlockpt(master.fd), 0);
    const Fd slave{::open(::ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    ASSERT_GE(slave.fd, 0);
    ::fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(master.fd, F_SETFL, O_NONBLOCK);
    const auto echo_on = [&] {
        termios t{};
        return ::tcgetattr(slave.fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
    };
    const auto wait_for_echo = [&](bool on) {
        for (int i = 0; i < 1000 && echo_on() != on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return echo_on() == on;
    };
    ASSERT_TRUE(echo_on());

    Reaper reader{world.start({"login", "--user", "hero_one"}, slave.fd)};
    ASSERT_TRUE(wait_for_echo(false));
    const std::string_view typed = "Pty-Secret-9\n";
    ASSERT_EQ(::write(master.fd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const CliRun run = world.finish(std::exchange(reader.pid, 0));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(row(Text::WrongCredentials)), std::string::npos) << run.err;
    EXPECT_TRUE(echo_on());
    char shown[256] = {};
    const ssize_t n = ::read(master.fd, shown, sizeof shown - 1);
    EXPECT_EQ(std::string(shown, n > 0 ? n : 0).find("Pty-Secret"), std::string::npos);

    // Killed while waiting for the password: the terminal still gets its echo back.
    Reaper killed{world.start({"register", "--user", "new_player"}, slave.fd)};
    ASSERT_TRUE(wait_for_echo(false));
    ::kill(killed.pid, SIGTERM);
    const CliRun ended = world.finish(std::exchange(killed.pid, 0));
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_TRUE(echo_on());
}

// qor-cli install against the reference content service over HTTPS on four
// loopback addresses: a whole install, Ctrl+C pausing it, and installs
// killed again and again that still end byte-identical to the publisher's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "documents/manifest.hpp"
#include "strings/utf8.hpp"
#include "support/cli_runner.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "updater/client_version.hpp"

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

    explicit InstallCliWorld(texts::Language language = texts::Language::English) {
        publisher.client(big_client(), "3.1.0", "320KiB");
        realm = std::make_unique<Realm>(true, [&](devserver::ServerOptions& o) {
            o.publish_dir = publisher.publish;
            o.listen = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        });
        std::filesystem::create_directories(game);
        std::filesystem::create_directories(appdata);
        config::AppConfig c;
        c.language = language;
        c.client_manifest_url = realm->url + "/client/manifest.json";
        c.cf_preferred_nodes = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        EXPECT_TRUE(config::save_config_to(game / "Config.toml", c).has_value());
    }

    std::vector<std::string> args() const { return {"install", "--ca-file", realm->tls->ca_cert.string()}; }
    qor::testing::CliRunner runner() const { return {root.path(), game, appdata}; }
    std::size_t packages() const {
        return documents::parse_client_manifest(qor::testing::read_text(publisher.publish / "client" / "manifest.json"))
            ->packages.size();
    }
    bool installed() const {
        return updater::read_client_version(game, "none") == "3.1.0" && client_files_of(game) == big_client();
    }
};

// A pseudo-terminal `columns` wide (0: one that reports no size) whose
// master side collects everything written to it, with output processing
// off so the bytes read back are the bytes written.
class Terminal {
public:
    explicit Terminal(unsigned short columns) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return;
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(slave_, TCSANOW, &t);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(master_, TIOCSWINSZ, &size);
        reader_ = std::thread([this] { collect(); });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    int slave() const { return slave_; }
    // What was written, once every writer closed its side (at most `limit`).
    std::string text_when_closed(std::chrono::seconds limit) {
        ::close(std::exchange(slave_, -1));
        own_side_closed_ = true;
        (void)wait_until([&] { return closed_.load(); }, limit);
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        return text_;
    }

private:
    void collect() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
            } else if (own_side_closed_) {
                closed_ = true;  // EIO: the last writer is gone
                return;
            } else {
                std::this_thread::sleep_for(10ms);  // our own side still holds it open
            }
        }
    }

    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false}, own_side_closed_{false}, closed_{false};
    std::string text_;
};

// The pieces a terminal stream draws: split at line ends and line redraws.
std::vector<std::string> drawn_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 5, "\r\x1b[2K") == 0 || text[i] == '\n') {
            pieces.push_back(std::exchange(piece, {}));
            if (text[i] == '\r') i += 4;
        } else {
            piece += text[i];
        }
    }
    pieces.push_back(piece);
    return pieces;
}

const std::regex kLogLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +(INFO|WARN|ERROR) )");

}  // namespace

// A player's terminal narrower than the status line: the bar is fitted to it
// and redrawn in place, and log lines go to qor-cli.log alone unless asked for.
TEST(CliInstall, ANarrowTerminalSeesOneBarRedrawnInPlace) {
    const struct {
        unsigned short pty_columns;
        std::vector<std::string> env;
        bool verbose;
        std::size_t width;
    } cases[] = {
        {60, {}, false, 60},
        {0, {"COLUMNS=50"}, true, 50},  // a terminal that reports no size: $COLUMNS
        {80, {}, false, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Chinese status lines: two columns a character to fit.
        InstallCliWorld world(texts::Language::ZhCn);
        // Slow enough for the bar to be redrawn several times.
        world.realm->server->set_fault("", *devserver::parse_delivery_fault("rate=500000"), "/client/packages/");
        Terminal terminal(c.pty_columns);
        ASSERT_GE(terminal.slave(), 0);
        auto args = world.args();
        if (c.verbose) args.push_back("--verbose");
        const pid_t pid = world.runner().start(args, -1, terminal.slave(), c.env);
        const CliRun run = world.runner().finish(pid);
        const std::string shown = terminal.text_when_closed(10s);
        ASSERT_EQ(run.status, 0) << shown;
        EXPECT_EQ(run.out, "游戏本体安装完成 (v3.1.0)\n");
        EXPECT_TRUE(world.installed());

        std::size_t bars = 0, lines = 0;
        std::size_t whole = 0;
        for (const auto& piece : drawn_pieces(shown)) {
            if (piece.starts_with("[") && piece.find("%") != std::string::npos) {
                ++bars;
                EXPECT_LE(qor::strings::column_count(piece), c.width - 1) << piece;
                // At 80 columns the bar narrows, and the download's numbers
                // stay: its speed and time left are not cut away.
                if (c.width == 80 && piece.find("% 下载 ") != std::string::npos) {
                    ++whole;
                    EXPECT_NE(piece.find(" MB/s · 剩 "), std::string::npos) << piece;
                    EXPECT_FALSE(piece.ends_with("...")) << piece;
                }
            }
        }
        if (c.width == 80) {
            EXPECT_GT(whole, 0u) << shown;
        }
        for (const char ch : shown) lines += ch == '\n';
        EXPECT_GE(bars, 4u) << shown;
        EXPECT_NE(shown.find("未检测到游戏本体"), std::string::npos) << "messages still show";

        const std::string log = qor::testing::read_text(world.game / "qor-cli.log");
        EXPECT_TRUE(std::regex_search(log, kLogLine)) << log;
        std::size_t log_lines_shown = 0;
        for (std::sregex_iterator it(shown.begin(), shown.end(), kLogLine), end; it != end; ++it) {
            ++log_lines_shown;
            const auto at = static_cast<std::size_t>(it->position());
            EXPECT_TRUE(at == 0 || shown[at - 1] == '\n' || (at >= 5 && shown.compare(at - 5, 5, "\r\x1b[2K") == 0))
                << "a log line starts its own row";
        }
        if (c.verbose) {
            EXPECT_GT(log_lines_shown, 0u);
        } else {
            EXPECT_EQ(log_lines_shown, 0u) << shown;
            EXPECT_LE(lines, 4u) << "one line redrawn, not a line per update: " << shown;
        }
    }
}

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
    EXPECT_NE(paused.err.find("); run qor-cli install again to continue\n"), std::string::npos) << paused.err;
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
    // A fresh install writes a new file under its own name at once: one
    // there that is not whole yet.
    const Tree client = big_client();
    const auto file_being_written = [&] {
        std::error_code ec;
        for (const auto& [name, content] : client) {
            const auto size = std::filesystem::file_size(world.game / name, ec);
            if (!ec && size < content.size()) return true;
        }
        return false;
    };
    // Where to kill, round robin: while a package downloads, while one is
    // unpacked (a file replaced through its temporary, a new file written in
    // place), while the install state is saved; each waits at most a moment
    // and kills regardless, so the points spread over the install.
    const std::vector<std::function<bool()>> moments = {
        [&] { return any_file([](const std::string& n) { return n.starts_with(".qor-pkg-") && n.ends_with(".part"); }); },
        [&] { return any_file([](const std::string& n) { return n.ends_with(".updating.tmp"); }); },
        [&] { return any_file([](const std::string& n) { return n.starts_with(".qor-install-state.json."); }); },
        file_being_written,
    };
    int kills = 0;
    for (int round = 0; round < 10 && !world.installed(); ++round) {
        const pid_t pid = world.runner().start(world.args(), -1);
        (void)wait_until(moments[round % moments.size()], std::chrono::milliseconds(300 + 150 * (round % 4)));
        ::kill(pid, SIGKILL);
        const CliRun killed = world.runner().finish(pid);
        if (killed.signal == SIGKILL) ++kills;
        // Files of a killed run may be torn; no version file says otherwise.
        if (client_files_of(world.game) != client) {
            EXPECT_FALSE(std::filesystem::exists(archive::client_version_path(world.game))) << "round " << round;
        }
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

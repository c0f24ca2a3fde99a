// Attacks on the reference server, one row each: what the client does and
// the sound outcome. Every row runs against a fresh realm on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "devserver/raw_connection.hpp"
#include "devserver/dev_server_realm.hpp"
#include "built_programs.hpp"

// Passed to posix_spawn so the child gets the test's environment, including the NO_COLOR set just
// before the spawn.
extern char** environ;

using namespace qor;
using namespace std::chrono_literals;
using qor::testing::wait_until;
using qor::testing::kDevServerKey;
using qor::testing::query_column;
using qor::testing::raw_exchange;
using qor::testing::RawConnection;
using qor::testing::DevServerRealm;
using qor::testing::seal_command;
using qor::testing::token_of;

namespace {

// Commands carry this hex digest, never the clear password; kWrong only needs to differ from it to
// count as a failed attempt.
const std::string kPw = crypto::md5_hex("right password");
const std::string kWrong = crypto::md5_hex("a guess");

// Pipe-separated fields: user, password digest, then a fixed hardware-address string that every
// login in this file shares.
std::string login_command(std::string_view user, std::string_view md5) {
    return fmt::format("login|{}|{}|AA-BB-CC-DD-EE-FF", user, md5);
}

// The final "\r\n" ends the head, so any `extra_headers` must end in "\r\n" themselves; a caller
// wanting a body appends it after this string.
std::string get_request(std::string_view path, std::string_view extra_headers = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: realm\r\n{}\r\n", path, extra_headers);
}

// Only the permission bits are returned; a failed stat gives 0, so a missing file can never pass
// as 0600.
unsigned file_mode(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Searches the raw file bytes, not parsed rows, so text left anywhere in a database or WAL file is
// found.
bool file_contains(const std::filesystem::path& file, std::string_view text) {
    return qor::testing::read_text(file).find(text) != std::string::npos;
}

// A published folder with one file whose downloads stall after 1000 bytes.
void publish_stalling_file(DevServerRealm& r) {
    const auto pub = r.dir / "pub";
    std::filesystem::create_directories(pub);
    // 1 << 20 is 1,048,576 bytes, far more than the 1000 sent before the stall, so a download
    // never completes.
    qor::testing::write_text(pub / "big.bin", std::string(1 << 20, 'x'));
    r.options.publish_dir = pub;
    devserver::DeliveryFaultRule stall;
    stall.path_prefix = "/big.bin";
    stall.fault.body.stall_after = 1000;
    r.options.delivery_faults.push_back(stall);
}

// Clients that would each hold a naive server's worker: silent, slow heads,
// a half-sent body, a stalled download, an idle kept-alive connection.
std::vector<RawConnection> abusive_clients(int port) {
    // Nine connections in all; the vector owns the sockets, so each keeps its hold on the server
    // until the vector is destroyed.
    std::vector<RawConnection> clients;
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back(port);
        // The header line is never finished, so the server is still waiting for the end of the
        // head.
        clients.back().send("GET /big.bin HTTP/1.1\r\nX-Slow: ");
    }
    clients.emplace_back(port);  // says nothing at all
    clients.emplace_back(port);
    // Declares 60000 body bytes but sends 3.
    clients.back().send("POST /api/v1/auth HTTP/1.1\r\nContent-Length: 60000\r\n\r\nabc");
    clients.emplace_back(port);
    clients.back().send(get_request("/big.bin"));
    // The body never arrives whole, so this returns nothing after 500 ms; the bytes that did
    // arrive stay buffered on the connection.
    clients.back().read_response(500ms);  // the head and the first 1000 bytes, then silence
    clients.emplace_back(port);
    clients.back().send(get_request("/api/v1/policy"));
    // The full response arrives and, with no Connection: close, the connection stays open and
    // idle.
    clients.back().read_response(2s);
    return clients;
}

// The real qor-devserver as a child process, its output in a file.
class ServerProcess {
public:
    // Runs in `working_dir` when one is given.
    ServerProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                  const std::filesystem::path& working_dir = {})
        : output_(dir / "server.out") {
        // The built server binary becomes argv[0], which posix_spawn below also uses as the path
        // to run.
        args.insert(args.begin(), qor::testing::built::devserver());
        std::vector<char*> argv;
        // The pointers point into `args`, which outlives the spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout goes to server.out, truncated on each start; wait_for_port and
        // output() read this file.
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // stderr is pointed at the same file, so both streams can be searched together.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child changes directory before exec, so relative arguments such as "." resolve
        // against `working_dir`.
        if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        // Set in the test process itself, so the child inherits it through `environ` and the
        // "listening on" text can be matched as plain text.
        setenv("NO_COLOR", "1", 1);
        // On failure pid_ stays -1, so the destructor neither kills nor waits.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGKILL then waitpid reaps the child; wait_for_exit sets pid_ to -1 once it reaps, so an
    // exited child is not signalled again.
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The port from its "listening on" line, once it prints one.
    int wait_for_port() const {
        int port = 0;
        wait_until(
            [&] {
                const std::string text = qor::testing::read_text(output_);
                const auto at = text.find("listening on http://127.0.0.1:");
                // 30 is the length of the searched prefix, so atoi starts at the first port digit
                // and stops at the first non-digit; port stays 0 if the line never appears within
                // 10 s.
                if (at != std::string::npos) port = std::atoi(text.c_str() + at + 30);
                return port > 0;
            },
            10s);
        return port;
    }

    // Exit status once it ends within `limit`; nothing if it is still running.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        std::optional<int> code;
        wait_until(
            [&] {
                int status = 0;
                // With WNOHANG, waitpid returns 0 while the child runs, so the lambda polls until
                // it returns this pid.
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                // A signal death becomes 128 plus the signal number, e.g. SIGKILL (9) gives 137,
                // so a normal exit code and a killed process never collide.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            limit);
        return code;
    }

    pid_t pid() const { return pid_; }
    std::string output() const { return qor::testing::read_text(output_); }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
};

// configure edits options before start(); attack_and_check runs against the started realm and
// asserts the outcome.
struct HostileCase {
    std::string attack;
    std::function<void(DevServerRealm&)> configure;  // before the server starts
    std::function<void(DevServerRealm&)> attack_and_check;
};

// Each row runs in its own fresh realm, so limits set by one row never reach another.
const HostileCase kCases[] = {
    {"ten slow-header connections: other requests are still answered, the slow ones get 408 at the head deadline",
     [](DevServerRealm& r) {
         // 1500 ms fits inside the 5 s that each slow connection below waits for its 408.
         r.options.limits.head_timeout = 1500ms;
         r.options.game_server_ip = "10.0.0.1";
     },
     [](DevServerRealm& r) {
         // Ten unfinished heads stay open while the normal request is made; the normal request
         // must still get its answer within its read timeout of 3.
         std::vector<RawConnection> slow;
         for (int i = 0; i < 10; ++i) {
             slow.emplace_back(r.port);
             ASSERT_TRUE(slow.back().send("GET /api/v1/game-server-ip HTTP/1.1\r\nHost: realm\r\nX-Slow: "));
         }
         auto client = r.client();
         client.set_read_timeout(3);
         auto res = client.Get("/api/v1/game-server-ip");
         ASSERT_TRUE(res);
         EXPECT_EQ(res->body, "10.0.0.1");
         for (auto& c : slow) {
             bool closed = false;
             // A reply alone is not enough: `closed` must show that the server ended the
             // connection within 5 s.
             const std::string reply = c.read_until_closed(5s, &closed);
             EXPECT_TRUE(closed);
             EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
         }
     }},

    {"a header stream without end: 431 and the connection closed after a bounded amount", [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         RawConnection c(r.port);
         ASSERT_TRUE(c.send("GET /api/v1/policy HTTP/1.1\r\nHost: realm\r\n"));
         // The client would send up to 300 MiB over 20 s; the server must close well before 32 <<
         // 20 (33,554,432) bytes have gone out.
         const auto flood = c.flood("X-Filler: " + std::string(1000, 'a') + "\r\n", 300u << 20, 20s);
         EXPECT_TRUE(flood.closed_by_server);
         EXPECT_LT(flood.sent, 32u << 20) << "the server kept reading";
         EXPECT_TRUE(flood.received.starts_with("HTTP/1.1 431 ")) << flood.received.substr(0, 100);
     }},

    {"more header lines than allowed: 431", [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         std::string headers;
         // 101 numbered lines, plus Host and Connection, give 103 header lines in one head.
         for (int i = 0; i < 101; ++i) headers += fmt::format("X-Line-{}: {}\r\n", i, i);
         auto res = raw_exchange(r.port, get_request("/api/v1/policy", headers + "Connection: close\r\n"));
         ASSERT_TRUE(res);
         EXPECT_EQ(res->status, 431);
     }},

    {"too many connections, from one address and in total: the extra ones are reset, the rest served",
     [](DevServerRealm& r) {
         // Three per address and five in total; the steps below fill each bound separately.
         r.options.limits.max_connections_per_client = 3;
         r.options.limits.max_connections = 5;
         r.options.game_server_ip = "10.0.0.2";
     },
     [](DevServerRealm& r) {
         const std::string request = get_request("/api/v1/game-server-ip");
         // Returns the connection still open after a 200, so it keeps taking a place while later
         // connections are tried.
         const auto hold = [&](std::optional<std::string> from) {
             RawConnection c(r.port, "127.0.0.1", from);
             c.send(request);
             const auto res = c.read_response(3s);
             EXPECT_TRUE(res && res->status == 200) << "from " << from.value_or("127.0.0.1");
             return c;
         };
         const auto refused = [&](std::optional<std::string> from) {
             RawConnection c(r.port, "127.0.0.1", from);
             c.send(request);
             bool closed = false;
             const std::string reply = c.read_until_closed(3s, &closed);
             // Refusal means the server closed the connection without sending a single byte.
             return closed && reply.empty();
         };
         std::vector<RawConnection> held;
         for (int i = 0; i < 3; ++i) held.push_back(hold(std::nullopt));
         EXPECT_TRUE(refused(std::nullopt)) << "a fourth from 127.0.0.1";
         held.push_back(hold("127.0.0.2"));
         held.push_back(hold("127.0.0.3"));
         EXPECT_TRUE(refused("127.0.0.4")) << "a sixth in total";

         held.front().close();
         // Retried, since the server may notice the closed socket only after some delay.
         EXPECT_TRUE(wait_until([&] {
             auto res = raw_exchange(r.port, get_request("/api/v1/game-server-ip", "Connection: close\r\n"));
             return res && res->status == 200;
         })) << "a freed place is given again";
     }},

    {"a body larger than the route takes: 413 before it is read; request bodies without a length: 501",
     [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         RawConnection c(r.port);
         // 10485760 is 10 MiB; only the head is sent, so a 413 here shows the server decided
         // without reading any body.
         ASSERT_TRUE(c.send("POST /api/v1/auth HTTP/1.1\r\nHost: realm\r\nContent-Length: 10485760\r\n\r\n"));
         bool closed = false;
         const std::string reply = c.read_until_closed(3s, &closed);
         EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
         EXPECT_TRUE(closed);

         auto get_with_body =
             raw_exchange(r.port, get_request("/api/v1/policy", "Content-Length: 5\r\nConnection: close\r\n") + "hello");
         ASSERT_TRUE(get_with_body);
         // Even five bytes on a GET is refused with 413, so this route takes no body.
         EXPECT_EQ(get_with_body->status, 413);
         auto chunked = raw_exchange(
             r.port, "POST /api/v1/auth HTTP/1.1\r\nHost: realm\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
         ASSERT_TRUE(chunked);
         EXPECT_EQ(chunked->status, 501);
     }},

    {"a body sent slower than the request deadline: 408",
     [](DevServerRealm& r) { r.options.limits.request_timeout = 1500ms; },
     [](DevServerRealm& r) {
         RawConnection c(r.port);
         // Only 10 of the 100 declared bytes are sent, then nothing, so only the 1500 ms deadline
         // can end the request.
         ASSERT_TRUE(c.send("POST /api/v1/auth HTTP/1.1\r\nHost: realm\r\nContent-Length: 100\r\n\r\n0123456789"));
         bool closed = false;
         const std::string reply = c.read_until_closed(5s, &closed);
         EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
         EXPECT_TRUE(closed);
     }},

    {"a captured password change sent again: 400 with a reason, and nothing runs", [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         const std::string pw2 = crypto::md5_hex("second password");
         ASSERT_EQ(r.command("regedit|alice_1|" + kPw + "|"), "success");
         // Sealed once and posted twice unchanged; the first post shows the captured bytes are a
         // valid request.
         const std::string captured = seal_command(kDevServerKey, "repasswd|alice_1|" + kPw + "|" + pw2);
         auto client = r.client();
         auto first = client.Post("/api/v1/auth", captured, "application/octet-stream");
         ASSERT_TRUE(first);
         EXPECT_EQ(qor::testing::open_reply(kDevServerKey, first->body).value_or(""), "success");
         // Changing back makes kPw current again, so the replay's old password would match and
         // only the used-request check can refuse it.
         ASSERT_EQ(r.command("repasswd|alice_1|" + pw2 + "|" + kPw), "success") << "the owner changes it back";

         auto replayed = client.Post("/api/v1/auth", captured, "application/octet-stream");
         ASSERT_TRUE(replayed);
         EXPECT_EQ(replayed->status, 400);
         EXPECT_EQ(replayed->get_header_value("Content-Type"), "text/plain");
         EXPECT_NE(replayed->body.find("already used"), std::string::npos) << replayed->body;
         // The current password is still kPw, so the replay neither ran nor changed it.
         EXPECT_TRUE(r.login("alice_1", kPw).starts_with("0|")) << "the replay changed nothing";
     }},

    {"password guessing from one address across accounts: that address is refused, others are not",
     [](DevServerRealm& r) {
         r.options.max_attempts = 3;
         // Failures older than 2 s no longer count, which the final wait_until depends on.
         r.options.attempt_window = std::chrono::seconds(2);
     },
     [](DevServerRealm& r) {
         for (const char* user : {"alice_1", "bob_22", "carol_3", "dave_44"}) {
             ASSERT_EQ(r.command(fmt::format("regedit|{}|{}|", user, kPw)), "success");
         }
         for (const char* user : {"alice_1", "bob_22", "carol_3"}) {
             EXPECT_EQ(r.command_from("127.0.0.2", login_command(user, kWrong)), "wrong_credentials");
         }
         // The right password is refused as well, so the limit is checked before the credentials.
         EXPECT_EQ(r.command_from("127.0.0.2", login_command("dave_44", kPw)), "rate_limit_exceeded");
         // A password change from the same address is counted under the same limit.
         EXPECT_EQ(r.command_from("127.0.0.2", "repasswd|dave_44|" + kPw + "|" + kWrong), "rate_limit_exceeded");
         EXPECT_TRUE(r.command_from("127.0.0.3", login_command("alice_1", kPw)).starts_with("0|"))
             << "one failure on the account and another address";
         // Retried until the 2 s window has passed the three failures.
         EXPECT_TRUE(wait_until([&] { return r.command_from("127.0.0.2", login_command("dave_44", kPw)).starts_with("0|"); }))
             << "the window slides on";
     }},

    {"password guessing on one account from many addresses: that account is refused, others are not",
     [](DevServerRealm& r) { r.options.max_attempts = 3; },
     [](DevServerRealm& r) {
         ASSERT_EQ(r.command("regedit|alice_1|" + kPw + "|"), "success");
         ASSERT_EQ(r.command("regedit|bob_22|" + kPw + "|"), "success");
         // Four successes, one more than max_attempts, and none of them are counted.
         for (int i = 0; i < 4; ++i) {
             EXPECT_TRUE(r.command_from("127.0.0.2", login_command("alice_1", kPw)).starts_with("0|"))
                 << "successes are not counted";
         }
         EXPECT_EQ(r.command_from("127.0.0.3", login_command("alice_1", kWrong)), "wrong_credentials");
         // The upper-case name counts against the same account as alice_1.
         EXPECT_EQ(r.command_from("127.0.0.4", login_command("ALICE_1", kWrong)), "wrong_credentials");
         // The third failure on alice_1, from a third address, this time through a password
         // change.
         EXPECT_EQ(r.command_from("127.0.0.5", "repasswd|alice_1|" + kWrong + "|" + kPw), "wrong_credentials");
         // A fourth address with the right password is refused: the count follows the account, not
         // the address.
         EXPECT_EQ(r.command_from("127.0.0.6", login_command("alice_1", kPw)), "rate_limit_exceeded");
         EXPECT_EQ(r.command_from("127.0.0.6", "repasswd|alice_1|" + kPw + "|" + kWrong), "rate_limit_exceeded");
         // The same address still succeeds for bob_22, so only alice_1 is locked.
         EXPECT_TRUE(r.command_from("127.0.0.6", login_command("bob_22", kPw)).starts_with("0|"));
         EXPECT_EQ(r.login("alice_1", kPw), "rate_limit_exceeded") << "whatever the address";
     }},

    {"stop() while clients misbehave: done within a second, every connection closed", publish_stalling_file,
     [](DevServerRealm& r) {
         auto clients = abusive_clients(r.port);
         const auto before = std::chrono::steady_clock::now();
         // stop() must return within a second even though all nine connections stall or idle, and
         // then each must see its connection closed.
         r.server->stop();
         EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
         for (auto& c : clients) {
             bool closed = false;
             c.read_until_closed(2s, &closed);
             EXPECT_TRUE(closed);
         }
     }},

    {"SIGTERM to the process while clients misbehave: it exits within a second", [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         const auto pub = r.dir / "pub-process";
         std::filesystem::create_directories(pub);
         qor::testing::write_text(pub / "big.bin", std::string(1 << 20, 'x'));
         // Port 0 lets the process pick a free port, which wait_for_port reads from its output.
         ServerProcess process(r.dir.path(), {"--port", "0", "--db", (r.dir / "process.db").string(), "--publish",
                                              pub.string(), "--delivery-fault", "stall-after=1000@*/big.bin"});
         const int port = process.wait_for_port();
         ASSERT_GT(port, 0);
         auto clients = abusive_clients(port);
         const auto before = std::chrono::steady_clock::now();
         ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
         // The 5 s limit keeps a hung process from blocking the test; the one-second bound is
         // checked separately.
         const auto code = process.wait_for_exit(5s);
         EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
         // 0 means a normal exit; a signal death would read as 128 or more.
         EXPECT_EQ(code, 0);
     }},

    {"a flood of requests with long paths and Range headers: the request log keeps the newest within its byte bound",
     [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         RawConnection c(r.port);
         // Each head near the 32 KiB cap; about 12 MB in all, three times the bound.
         const int sent = 400;
         std::string last_path;
         for (int i = 0; i < sent; ++i) {
             // Path length is 1 + 5 + 16,000 and the Range value 15,007, keeping each head just
             // under 32 KiB; the padded index makes every path distinct.
             last_path = fmt::format("/{:05}{}", i, std::string(16'000, 'p'));
             const std::string range = "bytes=" + std::string(15'000, '1') + "-";
             ASSERT_TRUE(c.send(get_request(last_path, "Range: " + range + "\r\n")));
             const auto res = c.read_response(5s);
             ASSERT_TRUE(res);
             // No such file exists, so each request is answered with 404 and the connection stays
             // usable for the next one.
             ASSERT_EQ(res->status, 404);
         }
         const auto kept = r.server->requests();
         std::size_t bytes = 0;
         // Summed with the same footprint() that the log uses, so the comparison matches its own
         // accounting.
         for (const auto& record : kept) bytes += devserver::RequestLog::footprint(record);
         EXPECT_LE(bytes, devserver::RequestLog::kDefaultMaxBytes);
         EXPECT_LT(kept.size(), static_cast<std::size_t>(sent)) << "older records make room";
         EXPECT_GT(kept.size(), 50u) << "the bound still holds a useful history";
         ASSERT_FALSE(kept.empty());
         EXPECT_EQ(kept.back().path, last_path) << "the newest request is kept";
     }},

    {"database files: owner-only, even when an older file was readable by others",
     [](DevServerRealm& r) {
         // The empty file is created with mode 0644 before start, so the server must tighten an
         // existing file, not just create a new one with the right mode.
         qor::testing::write_text(r.options.database, "");
         std::filesystem::permissions(r.options.database, std::filesystem::perms(0644));
     },
     [](DevServerRealm& r) {
         // The register and login write to the database, so the -wal and -shm files exist before
         // their modes are checked.
         ASSERT_EQ(r.command("regedit|alice_1|" + kPw + "|"), "success");
         ASSERT_TRUE(r.login("alice_1", kPw).starts_with("0|"));
         const std::string db = r.options.database.string();
         for (const auto& file : {db, db + "-wal", db + "-shm"}) {
             ASSERT_TRUE(std::filesystem::exists(file)) << file;
             EXPECT_EQ(file_mode(file), 0600u) << file;
         }
     }},

    {"login tokens: only their SHA-256 is stored", [](DevServerRealm&) {},
     [](DevServerRealm& r) {
         ASSERT_EQ(r.command("regedit|alice_1|" + kPw + "|"), "success");
         const std::string token = token_of(r.login("alice_1", kPw));
         // The token is 64 hex characters long, so an accidental match in the file bytes is not a
         // concern.
         ASSERT_EQ(token.size(), 64u);
         const std::string db = r.options.database.string();
         EXPECT_FALSE(file_contains(db, token));
         EXPECT_FALSE(file_contains(db + "-wal", token));
         // After stop() the main file is checked again; the clear token must not be there either.
         r.server->stop();
         EXPECT_FALSE(file_contains(db, token));
         // Exactly one row, holding the hash of this login's token.
         EXPECT_EQ(query_column(db, "SELECT token_sha256 FROM logins"), std::vector{crypto::sha256_hex(token)});
     }},

    {"a database of the previous schema with tokens in clear: opens, and the clear tokens are gone",
     [](DevServerRealm& r) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(r.options.database.c_str(), &db), SQLITE_OK);
         // The previous layout: logins keep a clear `token` column, marked by user_version 1; the
         // server first opens this file at start().
         ASSERT_EQ(sqlite3_exec(db,
                                "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                                "salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL, qq TEXT NOT NULL "
                                "DEFAULT '', banned INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
                                "CREATE TABLE logins(id INTEGER PRIMARY KEY, name TEXT NOT NULL, mac TEXT NOT NULL, "
                                "token TEXT NOT NULL, at INTEGER NOT NULL);"
                                "CREATE INDEX logins_by_token ON logins(token);"
                                "INSERT INTO logins(name, mac, token, at) VALUES('old_user', 'AA', "
                                "'cleartexttoken0123456789abcdef', 1);"
                                "PRAGMA user_version = 1;",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
     },
     [](DevServerRealm& r) {
         ASSERT_EQ(r.command("regedit|alice_1|" + kPw + "|"), "success");
         const std::string token = token_of(r.login("alice_1", kPw));
         r.server->stop();
         // The raw file bytes are searched, so the clear token must be gone from the file, not
         // only from the visible rows.
         EXPECT_FALSE(file_contains(r.options.database, "cleartexttoken0123456789abcdef"));
         // Only the new login's hash is left, so the old row was removed rather than carried over.
         EXPECT_EQ(query_column(r.options.database, "SELECT token_sha256 FROM logins"),
                   std::vector{crypto::sha256_hex(token)});
     }},
};

}  // namespace

TEST(DevServerRequestLog, BoundedInCountAndBytes) {
    const auto record = [](std::string path) { return devserver::RequestRecord{"127.0.0.1", "GET", std::move(path), {}, 200}; };
    // `one` is the footprint of one record with a 1000-character path; each record added below has
    // the same path length.
    const std::size_t one = devserver::RequestLog::footprint(record(std::string(1000, 'a')));

    // The count bound of 3 binds here; the byte bound of 100 records never does.
    devserver::RequestLog by_count(3, 100 * one);
    for (int i = 0; i < 5; ++i) by_count.add(record(std::to_string(i) + std::string(999, 'a')));
    auto kept = by_count.snapshot();
    ASSERT_EQ(kept.size(), 3u);
    // Paths begin with their index, so '2' shows that records 0 and 1 were dropped oldest first.
    EXPECT_EQ(kept.front().path[0], '2');

    // Now the byte bound of three records binds before the count of 100.
    devserver::RequestLog by_bytes(100, 3 * one);
    for (int i = 0; i < 5; ++i) by_bytes.add(record(std::to_string(i) + std::string(999, 'a')));
    kept = by_bytes.snapshot();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().path[0], '2');
    EXPECT_EQ(by_bytes.bytes(), 3 * one);

    by_bytes.add(record(std::string(10 * one, 'x')));
    // A record whose footprint exceeds the whole bound is dropped, and the log still holds three
    // records.
    EXPECT_EQ(by_bytes.snapshot().size(), 3u) << "a record larger than the whole bound is not kept";
    by_bytes.clear();
    EXPECT_EQ(by_bytes.bytes(), 0u);
    by_bytes.add(record(std::string(1000, 'a')));
    // After clear(), one record counts exactly `one`, so no bytes were left over from before.
    EXPECT_EQ(by_bytes.bytes(), one);
}

TEST(DevServerHostileInput, PublishingTheFolderThatHoldsTheDatabaseIsRefusedBeforeAnythingIsWritten) {
    qor::testing::TempDir dir;
    const auto pub = dir / "pub";
    std::filesystem::create_directories(pub);
    qor::testing::write_text(pub / "hello.txt", "hello");
    // The way an operator would type it: the default database, in the folder being published.
    ServerProcess process(dir.path(), {"--port", "0", "--publish", ".", "--add-user", "alice_1:secret-pw"}, pub);
    const auto code = process.wait_for_exit(10s);
    // Exit code 2 and the message show the refusal; no database file may exist, and the password
    // must not be echoed in the output.
    EXPECT_EQ(code, 2);
    EXPECT_NE(process.output().find("inside the published folder"), std::string::npos) << process.output();
    EXPECT_FALSE(std::filesystem::exists(pub / "qor-devserver.db")) << "the account was not written there first";
    EXPECT_EQ(process.output().find("secret-pw"), std::string::npos);
}

TEST(DevServerHostileInput, EachAttackMeetsItsSoundOutcome) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attack);
        DevServerRealm realm;
        c.configure(realm);
        realm.start();
        // HasFatalFailure covers the whole test so far, so once any row fails fatally, later rows
        // are still configured and started but not attacked.
        if (::testing::Test::HasFatalFailure()) continue;
        c.attack_and_check(realm);
    }
}

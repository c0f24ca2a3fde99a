// qor-devserver: the game server API for a small test realm.

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "game_server.hpp"
#include "log/log.hpp"
#include "user_store.hpp"

namespace {

using namespace qor::devserver;

// Runs the development server process: it parses and checks the command line, applies any account
// changes to the user store, then starts the game server and waits until SIGINT or SIGTERM arrives
// or the server stops by itself. Command-line and option errors exit with 2. Failures opening the
// store, changing an account or starting the server exit with 1. A normal stop exits with 0.
constexpr std::string_view kLog = "qor_devserver";

// Applies each change in command-line order and returns 1 at the first failure. With no changes
// the store is never opened.
int apply_account_changes(const CommandLine& cl) {
    if (cl.account_changes.empty()) return 0;
    auto users = UserStore::open(cl.server.database, cl.server.pbkdf2_iterations);
    if (!users) {
        std::fprintf(stderr, "qor-devserver: %s\n", users.error().c_str());
        return 1;
    }
    for (const auto& change : cl.account_changes) {
        std::expected<void, std::string> done;
        switch (change.kind) {
            case AccountChange::Kind::AddOrReset: done = users->add_user(change.name, change.password); break;
            case AccountChange::Kind::Ban: done = users->set_banned(change.name, true); break;
            case AccountChange::Kind::Unban: done = users->set_banned(change.name, false); break;
        }
        if (!done) {
            std::fprintf(stderr, "qor-devserver: %s\n", done.error().c_str());
            return 1;
        }
        // Logged only after the change succeeded. Any kind other than AddOrReset and Ban is
        // reported as an unban.
        const char* what = change.kind == AccountChange::Kind::AddOrReset ? "account set up"
                           : change.kind == AccountChange::Kind::Ban      ? "account banned"
                                                                          : "account unbanned";
        qor::log::info(kLog, "{}: {}", what, change.name);
    }
    return 0;
}

// Brackets any host containing a colon, so the port appended after it stays separable in the
// printed URL: "::1" becomes "[::1]".
std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto cl = parse_command_line(args);
    if (!cl) {
        std::fprintf(stderr, "qor-devserver: %s\n", cl.error().c_str());
        return 2;
    }
    if (cl->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (auto checked = check_options(cl->server); !checked) {
        std::fprintf(stderr, "qor-devserver: %s\n", checked.error().c_str());
        return 2;
    }
    qor::log::init(qor::log::colour_wanted_from_environment());
    // Runs before the server starts, so a failing account change ends the process without it ever
    // listening.
    if (int rc = apply_account_changes(*cl); rc != 0) return rc;

    // Blocked before any thread exists so that only sigtimedwait below sees
    // them; a client hanging up mid-reply must not kill the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    GameServer server(cl->server);
    auto port = server.start();
    if (!port) {
        std::fprintf(stderr, "qor-devserver: %s\n", port.error().c_str());
        return 1;
    }
    // Prints one line per listening address, all with the single port start() returned. The scheme
    // is https only when a TLS certificate was configured.
    for (const auto& address : cl->server.listen) {
        std::printf("listening on %s://%s:%d\n", cl->server.tls_cert ? "https" : "http", url_host(address).c_str(),
                    *port);
    }
    std::fflush(stdout);

    // Wake once a second so a server that stopped by itself ends the process
    // too; stop() then ends every connection within a second.
    const timespec tick{1, 0};
    while (server.running()) {
        // Returns the signal number, or -1 when the second passes with none. On -1 the loop
        // rechecks running().
        const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) {
            qor::log::info(kLog, "signal {} received", sig);
            break;
        }
    }
    server.stop();
    return 0;
}

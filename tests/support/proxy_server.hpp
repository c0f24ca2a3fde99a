#pragma once

// Proxy servers on loopback for tests: the real ones from the system's
// packages (tinyproxy for HTTP CONNECT, microsocks for SOCKS5), and a port
// that takes connections and then misbehaves (stays silent, or resets).
// The real ones connect onwards from 127.0.0.2, so a server behind them can
// tell every connection that came through the proxy from a direct one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace qor::testing {

inline constexpr const char* kProxyOutgoingAddress = "127.0.0.2";

// A listening socket on 127.0.0.1 with a port of the system's choosing.
inline int listen_on_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("could not listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A loopback port nobody listens on (closed again at once).
inline int closed_loopback_port() {
    int port = 0;
    ::close(listen_on_loopback(port));
    return port;
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

class ProxyServer {
public:
    enum class Kind { Http, Socks5 };
    struct Login {
        std::string user, password;
    };

    // What an HTTP proxy tunnels: to any port, or only to 443 (as squid does
    // unless told otherwise; tinyproxy answers CONNECT elsewhere with 403).
    enum class Tunnels { AnyPort, Only443 };

    explicit ProxyServer(Kind kind, std::optional<Login> login = std::nullopt, Tunnels tunnels = Tunnels::AnyPort)
        : kind_(kind) {
        port_ = closed_loopback_port();
        std::vector<std::string> args;
        if (kind == Kind::Http) {
            std::string conf = "Port " + std::to_string(port_) +
                               "\nListen 127.0.0.1\nBind " + kProxyOutgoingAddress +
                               "\nTimeout 30\nLogLevel Connect\nMaxClients 64\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                               "LogFile \"" + log_path().string() + "\"\n";
            if (login) conf += "BasicAuth " + login->user + " " + login->password + "\n";
            if (tunnels == Tunnels::Only443) conf += "ConnectPort 443\n";
            write_text(dir_ / "tinyproxy.conf", conf);
            args = {"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()};
        } else {
            args = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_), "-b", kProxyOutgoingAddress};
            if (login) args.insert(args.end(), {"-u", login->user, "-P", login->password});
        }
        start(args);
    }
    ~ProxyServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // As the launcher's proxy setting writes it.
    std::string address() const {
        return (kind_ == Kind::Http ? "http://127.0.0.1:" : "socks5h://127.0.0.1:") + std::to_string(port_);
    }
    int port() const { return port_; }
    // What the proxy logged (tinyproxy: its log file; microsocks: its output).
    std::string log() const { return std::filesystem::exists(log_path()) ? read_text(log_path()) : std::string(); }

private:
    std::filesystem::path log_path() const { return dir_ / "proxy.log"; }

    void start(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = kind_ == Kind::Http ? (dir_ / "stdout.txt").string() : log_path().string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error(args[0] + " could not be started (./dev setup installs it)");
        if (!wait_until([&] { return accepts_connections(port_); }, std::chrono::seconds(10))) {
            throw std::runtime_error(args[0] + " did not start listening");
        }
    }

    Kind kind_;
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A proxy port that takes every connection and then stays silent, or
// closes it at once with a reset, or answers as a proxy whose rules refuse
// tunnels before they ask for a login (squid's defaults with a login):
// 403 to CONNECT, 407 to everything else.
class BrokenProxy {
public:
    enum class Behaviour { Silent, Reset, RefusesTunnelsThenWantsALogin };

    explicit BrokenProxy(Behaviour behaviour) : behaviour_(behaviour) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~BrokenProxy() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }
    BrokenProxy(const BrokenProxy&) = delete;
    BrokenProxy& operator=(const BrokenProxy&) = delete;

    int port() const { return port_; }
    std::string address(std::string_view scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (behaviour_ == Behaviour::Reset) {
                const linger abort_on_close{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
                ::close(client);
            } else if (behaviour_ == Behaviour::RefusesTunnelsThenWantsALogin) {
                answer_as_a_strict_proxy(client);
                ::close(client);
            } else if (held_.size() < 256) {
                held_.push_back(client);
            } else {
                ::close(client);
            }
        }
    }

    // Reads one request head (for at most a second) and answers it.
    static void answer_as_a_strict_proxy(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string answer =
            head.starts_with("CONNECT ")
                ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                : "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    Behaviour behaviour_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace qor::testing

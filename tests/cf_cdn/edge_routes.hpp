#pragma once

// Loopback stand-ins for edge routes: one HTTPS server per loopback address,
// all on the same port and with the same certificate (made for 127.0.0.1),
// so a client that names 127.0.0.1 in its URL reaches whichever server its
// pinned address points at. An address without a server refuses.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cf_cdn/probe.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"

namespace qor::testing {

struct ScriptedRoute {
    std::string address;                     // 127.x.y.z
    int status = 200;                        // what every request gets
    std::chrono::milliseconds delay{0};      // before answering
    bool hang = false;                       // answers only when the routes shut down
};

class EdgeRoutes {
public:
    explicit EdgeRoutes(std::vector<ScriptedRoute> routes) : tls_(make_test_tls(dir_.path())) {
        // Another process may hold the port on one of the addresses; a few
        // fresh ports are plenty.
        for (int attempt = 0; attempt < 10 && port_ == 0; ++attempt) {
            if (!start_all(routes)) stop_all();
        }
        if (port_ == 0) throw std::runtime_error("could not bind one port on every loopback address");
    }
    ~EdgeRoutes() { stop_all(); }
    EdgeRoutes(const EdgeRoutes&) = delete;
    EdgeRoutes& operator=(const EdgeRoutes&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view host = "127.0.0.1", std::string_view path = "/client/pkg-1.zip") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    // Probe settings that trust the routes' certificate; the limits stay the
    // production values unless a test shortens them.
    cf_cdn::ProbeSettings settings() const {
        cf_cdn::ProbeSettings s;
        s.ca_file = tls_.ca_cert;
        return s;
    }
    const std::filesystem::path& ca_file() const { return tls_.ca_cert; }

    // HEAD requests each address has seen.
    int heads(const std::string& address) const {
        std::lock_guard lock(mutex_);
        const auto it = heads_.find(address);
        return it == heads_.end() ? 0 : it->second;
    }

private:
    bool start_all(const std::vector<ScriptedRoute>& routes) {
        int port = 0;
        for (const auto& route : routes) {
            auto server = std::make_unique<httplib::SSLServer>(tls_.server_cert.c_str(), tls_.server_key.c_str());
            script(*server, route);
            if (port == 0) {
                port = server->bind_to_any_port(route.address);
                if (port <= 0) return false;
            } else if (!server->bind_to_port(route.address, port)) {
                return false;
            }
            auto* raw = server.get();
            servers_.push_back(std::move(server));
            threads_.emplace_back([raw] { raw->listen_after_bind(); });
            if (!wait_until([raw] { return raw->is_running(); })) return false;
        }
        port_ = port;
        return true;
    }

    void stop_all() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        for (auto& server : servers_) server->stop();
        for (auto& thread : threads_) thread.join();
        servers_.clear();
        threads_.clear();
        released_ = false;
    }

    void script(httplib::SSLServer& server, const ScriptedRoute& route) {
        server.Get(".*", [this, route](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock lock(mutex_);
                if (req.method == "HEAD") ++heads_[route.address];
                // Bounded even if a test forgets to end: well past any probe limit.
                if (route.hang) release_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
            }
            if (route.delay.count() > 0) std::this_thread::sleep_for(route.delay);
            res.status = route.status;
            res.set_content(route.address + "|" + req.get_header_value("Host") + "|" +
                                req.get_header_value("User-Agent"),
                            "text/plain");
        });
    }

    TempDir dir_;
    TestTls tls_;
    int port_ = 0;
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
    std::map<std::string, int> heads_;
};

}  // namespace qor::testing

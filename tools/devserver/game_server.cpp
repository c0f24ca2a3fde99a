#include "game_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth_command.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "policy_token.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::http";
// Commands are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr auto kStartTimeout = std::chrono::seconds(5);

std::array<std::uint8_t, 32> other_key(std::array<std::uint8_t, 32> key) {
    for (auto& b : key) b ^= 0xFF;  // differs from the real key in every byte
    return key;
}

std::string random_secret() { return crypto::random_hex(32); }

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Request paths are the client's text; keep control characters out of the log.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, 200));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

void plain_reply(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

}  // namespace

struct GameServer::Impl {
    ServerOptions options;
    std::string secret;
    crypto::Aes256Gcm cipher;
    crypto::Aes256Gcm reply_cipher;

    std::optional<UserStore> users;
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    std::atomic<bool> listener_done{false};

    explicit Impl(ServerOptions opts)
        : options(std::move(opts)),
          secret(options.policy_secret.empty() ? random_secret() : options.policy_secret),
          cipher(options.key),
          reply_cipher(options.fault == FaultMode::WrongKey ? other_key(options.key) : options.key) {}

    bool policy_over_http() const { return options.policy == PolicyMode::Http || options.policy == PolicyMode::Both; }
    bool policy_in_login() const { return options.policy == PolicyMode::InLogin || options.policy == PolicyMode::Both; }

    std::string policy_token() const {
        return make_policy_token({options.force_fixonly, options.allowed_plugin_hashes}, secret, unix_now());
    }

    void handle_auth(const httplib::Request& req, httplib::Response& res) {
        auto envelope = crypto::base64_decode(req.body);
        if (!envelope) return plain_reply(res, 400, "body is not a Base64 envelope");
        auto command = crypto::open_envelope(cipher, *envelope);
        if (!command) return plain_reply(res, 400, "envelope does not decrypt under this server's key");

        AuthContext context{*users, options.registration_open, {}};
        if (policy_in_login()) context.login_policy = [this] { return std::optional(policy_token()); };
        auto reply = run_auth_command(std::string_view(reinterpret_cast<const char*>(command->data()), command->size()),
                                      context);
        if (!reply) return plain_reply(res, 500, "account storage failed");

        if (options.fault == FaultMode::Garbage) {
            res.status = 200;
            res.set_content("<<not an envelope>>", "application/octet-stream");
            return;
        }
        auto sealed = crypto::seal_envelope(reply_cipher, crypto::as_bytes(*reply));
        if (!sealed) return plain_reply(res, 500, "reply encryption failed");
        res.status = 200;
        res.set_content(crypto::base64_encode(*sealed), "application/octet-stream");
    }

    void install_routes() {
        // httplib's default adds SO_REUSEPORT, which would let a second server
        // bind the same port and silently take half the requests.
        http->set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        http->set_payload_max_length(kMaxBodyBytes);
        http->set_read_timeout(5, 0);
        http->set_write_timeout(5, 0);
        // A worker waiting on an idle connection delays stop() by up to the
        // keep-alive timeout, so connections close after one request; a test
        // realm's few requests do not miss the reuse.
        http->set_keep_alive_max_count(1);
        http->set_keep_alive_timeout(1);
        http->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            log::info(kLog, "{} {} {} from {}", printable(req.method), printable(req.path), res.status, req.remote_addr);
        });
        if (options.fault == FaultMode::Status500) {
            http->set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
                plain_reply(res, 500, "internal server error");
                return httplib::Server::HandlerResponse::Handled;
            });
        }
        http->Post("/api/v1/auth",
                   [this](const httplib::Request& req, httplib::Response& res) { handle_auth(req, res); });
        http->Get("/api/v1/policy", [this](const httplib::Request&, httplib::Response& res) {
            if (!policy_over_http()) return plain_reply(res, 404, "no policy");
            plain_reply(res, 200, policy_token());
        });
        http->Get("/api/v1/game-server-ip", [this](const httplib::Request&, httplib::Response& res) {
            if (!options.game_server_ip) return plain_reply(res, 404, "no game server address");
            plain_reply(res, 200, *options.game_server_ip);
        });
    }

    std::expected<void, std::string> make_http_server() {
        if (options.tls_cert.has_value() != options.tls_key.has_value()) {
            return std::unexpected("a TLS certificate and its key must be given together");
        }
        if (!options.tls_cert) {
            http = std::make_unique<httplib::Server>();
            return {};
        }
        for (const auto& file : {*options.tls_cert, *options.tls_key}) {
            if (!std::filesystem::is_regular_file(file)) return std::unexpected("cannot read " + file.string());
        }
        auto tls =
            std::make_unique<httplib::SSLServer>(options.tls_cert->string().c_str(), options.tls_key->string().c_str());
        if (!tls->is_valid()) {
            return std::unexpected("TLS certificate or key unusable: " + options.tls_cert->string() + ", " +
                                   options.tls_key->string());
        }
        http = std::move(tls);
        return {};
    }

    void shut_down() {
        if (listener.joinable()) {
            // start() returns only once the accept loop runs or has ended, so
            // this stop() is never the lost one that lands before the loop.
            http->stop();
            listener.join();
        }
        http.reset();
        users.reset();
    }
};

GameServer::GameServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

GameServer::~GameServer() { stop(); }

std::expected<int, std::string> GameServer::start() {
    auto& s = *impl_;
    if (s.listener.joinable()) return std::unexpected("server is already running");

    auto users = UserStore::open(s.options.database, s.options.pbkdf2_iterations);
    if (!users) return std::unexpected(users.error());
    s.users.emplace(std::move(*users));
    if (auto made = s.make_http_server(); !made) {
        s.shut_down();
        return std::unexpected(made.error());
    }
    s.install_routes();

    int port = s.options.port;
    const bool bound =
        port == 0 ? (port = s.http->bind_to_any_port(s.options.host)) > 0 : s.http->bind_to_port(s.options.host, port);
    if (!bound) {
        s.shut_down();
        return std::unexpected("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port));
    }
    s.listener_done = false;
    s.listener = std::thread([&s] {
        s.http->listen_after_bind();
        s.listener_done = true;
    });

    // httplib ignores stop() until its accept loop runs, so wait for that.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!s.http->is_running() && !s.listener_done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!s.http->is_running()) {
        s.shut_down();
        return std::unexpected("server did not start serving");
    }
    log::info(kLog, "serving {} on {}:{}", s.options.tls_cert ? "HTTPS" : "HTTP", s.options.host, port);
    return port;
}

void GameServer::stop() {
    if (impl_->listener.joinable()) log::info(kLog, "stopping");
    impl_->shut_down();
}

bool GameServer::running() const { return impl_->http && impl_->http->is_running(); }

const std::string& GameServer::policy_secret() const { return impl_->secret; }

}  // namespace qor::devserver

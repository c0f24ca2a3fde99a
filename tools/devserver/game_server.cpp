/*
 * Runs the development server: GameServer owns an Impl holding the options, the channel ciphers,
 * replay and login-attempt state, delivery-fault rules, the request log, the account store and,
 * when a folder is published, the update service. start opens the account store, builds the HTTP
 * server with admit, body-limit and handle callbacks, binds to learn the port, and opens the
 * published folder with a public address built from that port before it begins serving. Each
 * request passes through handle, which routes it to the auth, policy, game-server-address or
 * published-content path, then logs and records it.
 */
#include "game_server.hpp"

#include <fmt/format.h>

#include "network/reason_phrase.hpp"

#include <chrono>

#include "attempt_limiter.hpp"
#include "auth_command.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "log/log.hpp"
#include "policy_token.hpp"
#include "published_file.hpp"
#include "replay_window.hpp"
#include "update_service.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::http";
// Commands are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxAuthBodyBytes = 64 * 1024;

constexpr std::string_view kAuthRoute = "/api/v1/auth";
constexpr std::string_view kPolicyRoute = "/api/v1/policy";
constexpr std::string_view kGameServerIpRoute = "/api/v1/game-server-ip";

// XOR with 0xFF changes every byte, so the result can never equal the real key; used for the
// wrong-key fault.
std::array<std::uint8_t, 32> other_key(std::array<std::uint8_t, 32> key) {
    for (auto& b : key) b ^= 0xFF;  // differs from the real key in every byte
    return key;
}

std::string random_secret() { return crypto::random_hex(32); }

// Seconds since the Unix epoch, passed to make_policy_token as the current time.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Request paths are the client's text; keep control characters out of the log.
std::string printable(std::string_view text) {
    // At most 200 characters are logged; bytes below 0x20 and DEL become '?', and all others are
    // kept.
    std::string out(text.substr(0, 200));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

bool is_read(const HttpRequest& req) { return req.method == "GET" || req.method == "HEAD"; }

HttpResponse method_not_allowed(std::string allowed) {
    HttpResponse res = text_response(405, "method not allowed");
    res.headers.push_back({"Allow", std::move(allowed)});
    return res;
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

// The database location is checked against the published folder only when one is given; without
// --publish there is nothing to check.
std::expected<void, std::string> check_options(const ServerOptions& options) {
    if (options.publish_dir) return check_database_outside(*options.publish_dir, options.database);
    return {};
}

struct GameServer::Impl {
    ServerOptions options;
    std::string secret;
    crypto::Aes256Gcm cipher;
    crypto::Aes256Gcm reply_cipher;
    ReplayWindow replay;
    AttemptLimiter attempts;
    DeliveryFaults faults;
    RequestLog requests;

    std::optional<UserStore> users;
    WithheldFiles withheld;
    std::filesystem::path publish_root;  // canonical; empty without a published folder
    std::optional<UpdateService> update;
    std::unique_ptr<BeastServer> http;

    // An empty policy_secret means a fresh random one per run. Under FaultMode::WrongKey, requests
    // are still opened with the real key but replies are sealed with the inverted one, so a client
    // holding the real key cannot read them. Command-line fault rules are loaded before serving.
    explicit Impl(ServerOptions opts)
        : options(std::move(opts)),
          secret(options.policy_secret.empty() ? random_secret() : options.policy_secret),
          cipher(options.key),
          reply_cipher(options.fault == FaultMode::WrongKey ? other_key(options.key) : options.key),
          replay(options.replay_window),
          attempts(options.max_attempts, options.attempt_window),
          withheld(options.database) {
        for (const auto& rule : options.delivery_faults) faults.set(rule);
    }

    bool policy_over_http() const { return options.policy == PolicyMode::Http || options.policy == PolicyMode::Both; }
    bool policy_in_login() const { return options.policy == PolicyMode::InLogin || options.policy == PolicyMode::Both; }

    std::string policy_token() const {
        return make_policy_token({options.force_fixonly, options.allowed_plugin_hashes}, secret, unix_now());
    }

    // Uses the first listen address, and https only when a TLS certificate is set.
    std::string base_url(int port) const {
        return fmt::format("{}://{}:{}", options.tls_cert ? "https" : "http", url_host(options.listen.front()), port);
    }

    HttpResponse handle_auth(const HttpRequest& req) {
        // Each failing step answers 400 with its own message, so a bad encoding, a wrong key and a
        // replay are told apart.
        auto envelope = crypto::base64_decode(req.body);
        if (!envelope) return text_response(400, "body is not a Base64 envelope");
        auto command = crypto::open_envelope(cipher, *envelope);
        if (!command) return text_response(400, "envelope does not decrypt under this server's key");
        // Checked only once the envelope proved genuine, so strangers cannot
        // fill the window; a replay is refused before anything runs.
        if (!replay.admit(std::span<const std::uint8_t, crypto::kGcmNonceSize>(envelope->data(), crypto::kGcmNonceSize))) {
            return text_response(400, "envelope already used; every request needs a fresh nonce");
        }

        // The login policy hook is set only when the policy mode includes login; it mints a fresh
        // token on each call.
        AuthContext context{*users, attempts, req.remote_address, options.registration_open, {}};
        if (policy_in_login()) context.login_policy = [this] { return std::optional(policy_token()); };
        auto reply = run_auth_command(std::string_view(reinterpret_cast<const char*>(command->data()), command->size()),
                                      context);
        if (!reply) return text_response(500, "account storage failed");

        // The Garbage fault is applied after the command has run, so account changes still take
        // effect while the client gets an unreadable body.
        if (options.fault == FaultMode::Garbage) return text_response(200, "<<not an envelope>>", "application/octet-stream");
        auto sealed = crypto::seal_envelope(reply_cipher, crypto::as_bytes(*reply));
        if (!sealed) return text_response(500, "reply encryption failed");
        return text_response(200, crypto::base64_encode(*sealed), "application/octet-stream");
    }

    // A status forced by a fault; 416 names the file's size as a real one would.
    HttpResponse forced_status(int status, const HttpRequest& req) const {
        HttpResponse res = text_response(status, fmt::format("{} {}", status, network::reason_phrase(status)));
        if (status == 416) {
            if (auto file = open_published_file(publish_root, req.path, withheld)) {
                res.headers.push_back({"Content-Range", fmt::format("bytes */{}", file->size)});
            }
        }
        return res;
    }

    HttpResponse published(const HttpRequest& req) {
        // Without a published folder, every other path is 404 and no delivery fault applies.
        if (!update) return text_response(404, "not found");
        if (!is_read(req)) return method_not_allowed("GET, HEAD");
        // Rules are looked up by the local address the connection arrived on, not by the client's
        // address.
        const DeliveryFault fault = faults.find(req.local_address, req.path);
        HttpResponse res;
        // Precedence: head-403, then a forced status, then update-service answers, then files; the
        // first that applies wins.
        if (fault.forbid_head && req.method == "HEAD") {
            res = text_response(403, "HEAD refused");
        } else if (fault.status) {
            res = forced_status(*fault.status, req);
        } else if (auto answer = update->answer(req.path)) {
            res = std::move(*answer);
        } else if (auto file = open_published_file(publish_root, req.path, withheld)) {
            // The Range header is honoured unless the rule sets ignore-range.
            res = file_response(std::move(*file), req.header("Range"), !fault.ignore_range);
        } else {
            if (file.error() == FileRefusal::Withheld) {
                log::warn(kLog, "{} asked for the server's own database file as {}; refused", req.remote_address,
                          printable(req.path));
            }
            res = refusal_response(file.error());
        }
        // Body shaping applies to every response built above, including the 403, forced statuses
        // and refusals.
        res.shaping = fault.body;
        return res;
    }

    HttpResponse route(const HttpRequest& req) {
        // The Status500 fault cuts short every route, published content included.
        if (options.fault == FaultMode::Status500) return text_response(500, "internal server error");
        if (req.path == kAuthRoute) return req.method == "POST" ? handle_auth(req) : method_not_allowed("POST");
        if (req.path == kPolicyRoute) {
            if (!is_read(req)) return method_not_allowed("GET, HEAD");
            if (!policy_over_http()) return text_response(404, "no policy");
            return text_response(200, policy_token());
        }
        if (req.path == kGameServerIpRoute) {
            if (!is_read(req)) return method_not_allowed("GET, HEAD");
            if (!options.game_server_ip) return text_response(404, "no game server address");
            return text_response(200, *options.game_server_ip);
        }
        return published(req);
    }

    HttpResponse handle(const HttpRequest& req) {
        // Logging and recording happen after routing, so they carry the status actually returned.
        HttpResponse res = route(req);
        log::info(kLog, "{} {} {} from {} on {}", printable(req.method), printable(req.path), res.status,
                  req.remote_address, req.local_address);
        auto range = req.header("Range");
        requests.add({req.local_address, req.method, req.path, range ? std::optional<std::string>(*range) : std::nullopt,
                      res.status, req.remote_address});
        return res;
    }

    std::expected<void, std::string> open_published_folder(int port) {
        if (!options.publish_dir) return {};
        std::error_code ec;
        // canonical fails when the path does not exist; a path to a plain file passes canonical
        // but fails is_directory.
        publish_root = std::filesystem::canonical(*options.publish_dir, ec);
        if (ec || !std::filesystem::is_directory(publish_root)) {
            return std::unexpected("cannot publish " + options.publish_dir->string() + ": not a readable folder");
        }
        // Needs the bound port when --public-url is absent, which is why start calls this between
        // bind and start.
        update.emplace(publish_root, options.public_url.empty() ? base_url(port) : options.public_url, withheld);
        return {};
    }

    void shut_down() {
        // The server is stopped before update and users are reset, because its handle callback
        // reaches both through this Impl.
        if (http) http->stop();
        http.reset();
        update.reset();
        users.reset();
    }
};

GameServer::GameServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The callbacks capture the Impl by reference, so the server is stopped before the Impl is
// destroyed.
GameServer::~GameServer() { stop(); }

std::expected<int, std::string> GameServer::start() {
    auto& s = *impl_;
    // A second start while running is refused; after stop, start can run again because shut_down
    // resets http.
    if (s.http) return std::unexpected("server is already running");
    if (s.options.listen.empty()) return std::unexpected("no address to listen on");
    if (auto checked = check_options(s.options); !checked) return std::unexpected(checked.error());

    auto users = UserStore::open(s.options.database, s.options.pbkdf2_iterations);
    if (!users) return std::unexpected(users.error());
    s.users.emplace(std::move(*users));

    HttpServerOptions http_options{s.options.listen, s.options.port, s.options.tls_cert, s.options.tls_key,
                                   s.options.limits};
    HttpService service;
    // admit is asked per local address; a refuse rule for that address turns its connections away.
    service.admit = [&s](std::string_view local_address) { return !s.faults.refuses_connections(local_address); };
    // Only a POST to the auth route gets an explicit 64 KiB allowance; every other request gets 0.
    service.body_limit = [](const HttpRequest& req) -> std::size_t {
        return req.method == "POST" && req.path == kAuthRoute ? kMaxAuthBodyBytes : 0;
    };
    service.handle = [&s](const HttpRequest& req) { return s.handle(req); };
    s.http = std::make_unique<BeastServer>(std::move(http_options), std::move(service));

    // The port is known before the first request, so the update service
    // is ready with its public address when serving begins.
    auto port = s.http->bind();
    if (port) {
        if (auto published = s.open_published_folder(*port); !published) port = std::unexpected(published.error());
    }
    if (port) port = s.http->start();
    // A failure in bind, in opening the folder or in start ends here; shut_down also closes the
    // account store opened above.
    if (!port) {
        s.shut_down();
        return std::unexpected(port.error());
    }
    log::info(kLog, "serving {} on {} port {}", s.options.tls_cert ? "HTTPS" : "HTTP",
              fmt::join(s.options.listen, ", "), *port);
    return *port;
}

void GameServer::stop() {
    if (impl_->http) log::info(kLog, "stopping");
    impl_->shut_down();
}

bool GameServer::running() const { return impl_->http && impl_->http->running(); }

// 0 when the server has not been started.
int GameServer::port() const { return impl_->http ? impl_->http->port() : 0; }

std::string GameServer::base_url() const { return impl_->base_url(port()); }

// The secret in use, random per run unless --policy-secret was given.
const std::string& GameServer::policy_secret() const { return impl_->secret; }

// Replaces any rule with the same address and prefix; an empty address applies to every address.
void GameServer::set_fault(std::string address, DeliveryFault fault, std::string path_prefix) {
    impl_->faults.set({std::move(address), std::move(path_prefix), fault});
}

void GameServer::clear_faults() { impl_->faults.clear(); }

std::vector<RequestRecord> GameServer::requests() const { return impl_->requests.snapshot(); }

void GameServer::clear_requests() { impl_->requests.clear(); }

}  // namespace qor::devserver

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery_fault.hpp"
#include "beast_server.hpp"
#include "request_log.hpp"
#include "user_store.hpp"

namespace qor::devserver {

// Where the policy token is handed out.
enum class PolicyMode {
    None,     // GET /api/v1/policy answers 404, logins carry none
    Http,     // GET /api/v1/policy only
    InLogin,  // appended to the login reply only
    Both,
};

// Deliberate misbehaviour of the game API, for trying a client against a
// broken server. The content and update routes have their own (DeliveryFault).
enum class FaultMode {
    None,
    Status500,  // every request answers 500
    Garbage,    // auth commands run, but the reply is 200 with a body that is not Base64
    WrongKey,   // auth commands run, but the reply is sealed under another key
};

inline constexpr int kDefaultMaxAttempts = 10;
inline constexpr std::chrono::seconds kDefaultAttemptWindow{300};
inline constexpr std::size_t kDefaultReplayWindow = 100'000;

struct ServerOptions {
    std::vector<std::string> listen = {"127.0.0.1"};  // numeric addresses, all on one port
    int port = 0;                                      // 0 picks a free port
    std::array<std::uint8_t, 32> key{};
    std::filesystem::path database;
    std::optional<std::filesystem::path> tls_cert;  // both set: HTTPS on every address
    std::optional<std::filesystem::path> tls_key;
    bool registration_open = true;
    PolicyMode policy = PolicyMode::None;
    bool force_fixonly = false;
    std::vector<std::string> allowed_plugin_hashes;
    std::string policy_secret;                  // HMAC key (its bytes); a random one when empty
    std::optional<std::string> game_server_ip;  // none: 404
    FaultMode fault = FaultMode::None;
    int pbkdf2_iterations = kDefaultPbkdf2Iterations;

    // Failed password checks allowed per client address and per account
    // within the sliding window.
    int max_attempts = kDefaultMaxAttempts;
    std::chrono::seconds attempt_window = kDefaultAttemptWindow;
    // Request envelopes remembered to refuse a second use of one.
    std::size_t replay_window = kDefaultReplayWindow;
    HttpLimits limits;

    // Folder written by qor-pack; none: the update and content routes answer 404.
    std::optional<std::filesystem::path> publish_dir;
    // Base for relative download addresses; empty: scheme://first address:port.
    std::string public_url;
    std::vector<DeliveryFaultRule> delivery_faults;
};

// Refusals of a configuration that would be unsafe to serve: a database
// inside the published folder. start() checks this too; the program checks
// it first so that nothing is created in such a place.
std::expected<void, std::string> check_options(const ServerOptions& options);

// The reference game server on one port over one or more loopback
// addresses: the game API (POST /api/v1/auth, GET /api/v1/policy,
// GET /api/v1/game-server-ip) and, with a published folder, the update
// service (/api/v1/client/...) and the folder's files for the content side.
class GameServer {
public:
    explicit GameServer(ServerOptions options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Opens the database, binds and starts serving; returns the bound port.
    // Connections are accepted as soon as it returns.
    std::expected<int, std::string> start();
    // Stops accepting, ends every connection and closes the database; returns
    // within a second whatever the clients do.
    void stop();
    bool running() const;

    int port() const;
    // scheme://first listen address:port
    std::string base_url() const;
    // The secret policy tokens are signed with (the generated one if none was given).
    const std::string& policy_secret() const;

    // Misbehaviour of the content and update routes for connections arriving
    // on `address` (empty: every address), for paths under `path_prefix`;
    // takes effect for the next request.
    void set_fault(std::string address, DeliveryFault fault, std::string path_prefix = {});
    void clear_faults();

    // The requests seen so far (the most recent 10 000 within 4 MiB), oldest first.
    std::vector<RequestRecord> requests() const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::devserver

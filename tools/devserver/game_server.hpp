#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "user_store.hpp"

namespace qor::devserver {

// Where the policy token is handed out.
enum class PolicyMode {
    None,     // GET /api/v1/policy answers 404, logins carry none
    Http,     // GET /api/v1/policy only
    InLogin,  // appended to the login reply only
    Both,
};

// Deliberate misbehaviour, for trying a client against a broken server.
enum class FaultMode {
    None,
    Status500,  // every request answers 500
    Garbage,    // auth commands run, but the reply is 200 with a body that is not Base64
    WrongKey,   // auth commands run, but the reply is sealed under another key
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 picks a free port
    std::array<std::uint8_t, 32> key{};
    std::filesystem::path database;
    std::optional<std::filesystem::path> tls_cert;  // both set: HTTPS
    std::optional<std::filesystem::path> tls_key;
    bool registration_open = true;
    PolicyMode policy = PolicyMode::None;
    bool force_fixonly = false;
    std::vector<std::string> allowed_plugin_hashes;
    std::string policy_secret;                  // HMAC key (its bytes); a random one when empty
    std::optional<std::string> game_server_ip;  // none: 404
    FaultMode fault = FaultMode::None;
    int pbkdf2_iterations = kDefaultPbkdf2Iterations;
};

// The game server's HTTP API on one port, served by httplib's thread pool:
// POST /api/v1/auth, GET /api/v1/policy, GET /api/v1/game-server-ip.
class GameServer {
public:
    explicit GameServer(ServerOptions options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Opens the database, binds and starts serving; returns the bound port.
    // Connections are accepted as soon as it returns.
    std::expected<int, std::string> start();
    // Stops accepting, lets requests in progress finish and closes the database.
    void stop();
    bool running() const;

    // The secret policy tokens are signed with (the generated one if none was given).
    const std::string& policy_secret() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::devserver

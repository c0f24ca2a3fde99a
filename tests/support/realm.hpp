#pragma once

// The reference game server on loopback for a test: a fresh database in a
// temporary folder, over HTTP or over HTTPS with a throw-away CA.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/hex.hpp"
#include "game_server.hpp"
#include "network/api_client.hpp"
#include "support/test_tls.hpp"
#include "test_support.hpp"
#include "user_store.hpp"

namespace qor::testing {

using RealmKey = std::array<std::uint8_t, 32>;

inline constexpr RealmKey kRealmKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct Realm {
    TempDir dir;
    LogRecorder logs;  // keeps the server's lines out of the test output; outlives the server
    devserver::ServerOptions options;
    std::optional<TestTls> tls;
    std::unique_ptr<devserver::GameServer> server;
    std::string url;

    // Cheap hashing: the tests sign in many times.
    static constexpr int kIterations = 2;

    // Starts at once unless `options_change` asks for more (it may edit the
    // options before the start).
    template <typename Change>
    Realm(bool https, Change options_change) {
        options.key = kRealmKey;
        options.database = dir / "realm.db";
        options.pbkdf2_iterations = kIterations;
        if (https) {
            tls = make_test_tls(dir.path());
            options.tls_cert = tls->server_cert;
            options.tls_key = tls->server_key;
        }
        options_change(options);
        server = std::make_unique<devserver::GameServer>(options);
        auto port = server->start();
        if (!port) throw std::runtime_error(port.error());
        url = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(*port);
    }
    explicit Realm(bool https = false) : Realm(https, [](devserver::ServerOptions&) {}) {}

    std::string key_hex() const { return crypto::to_hex(options.key); }

    // What a launcher needs to trust this realm.
    network::HttpOptions http_options() const {
        network::HttpOptions http;
        if (tls) http.ca_file = tls->ca_cert;
        return http;
    }
    network::ApiClient client() const {
        auto client = network::ApiClient::create(url, options.key, http_options());
        if (!client) throw std::runtime_error(client.error());
        return std::move(*client);
    }

    devserver::UserStore store() const {
        auto store = devserver::UserStore::open(options.database, options.pbkdf2_iterations);
        if (!store) throw std::runtime_error(store.error());
        return std::move(*store);
    }
    void add_user(std::string_view name, std::string_view password) const {
        if (auto added = store().add_user(name, password); !added) throw std::runtime_error(added.error());
    }
};

}  // namespace qor::testing

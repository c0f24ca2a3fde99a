/*
 * Test helpers for driving the development game server through its encrypted auth API, with
 * commands sealed into base64 AES-256-GCM envelopes and replies opened with the same key.
 * DevServerRealm owns a temporary directory, a log recorder, the options and the GameServer. A
 * test adjusts options, calls start(), then sends commands over HTTP or HTTPS through httplib, or
 * as raw bytes from a chosen source address. A failure at any stage comes back as bracketed text,
 * so tests compare replies directly with expected strings.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "devserver/raw_connection.hpp"
#include "game_server.hpp"
#include "test_support.hpp"

namespace qor::testing {

using Key = std::array<std::uint8_t, 32>;

// Byte i is seed + 7·i modulo 256, so seed 1 gives 1, 8, 15, … up to 1 + 31·7 = 218 in the last
// byte, and different seeds give different keys.
inline Key key_of(std::uint8_t seed) {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

inline const Key kDevServerKey = key_of(1);

inline std::string seal_command(const Key& key, std::string_view command) {
    auto sealed = crypto::seal_envelope(crypto::Aes256Gcm(key), crypto::as_bytes(command));
    return sealed ? crypto::base64_encode(*sealed) : "";
}

// Decoding comes before opening, and each failure keeps its own text; a base64 failure gets the
// "not base64: " prefix so it can be told apart from an envelope that fails to open.
inline std::expected<std::string, std::string> open_reply(const Key& key, const std::string& body) {
    auto bytes = crypto::base64_decode(body);
    if (!bytes) return std::unexpected("not base64: " + bytes.error());
    auto plain = crypto::open_envelope(crypto::Aes256Gcm(key), *bytes);
    if (!plain) return std::unexpected(plain.error());
    return std::string(plain->begin(), plain->end());
}

// A realm on a fresh database, with hashing cheap enough for tests.
struct DevServerRealm {
    TempDir dir;
    LogRecorder logs;  // outlives the server, which logs while stopping
    devserver::ServerOptions options;
    std::filesystem::path tls_ca;  // trusted by client() when serving HTTPS
    std::unique_ptr<devserver::GameServer> server;
    int port = 0;

    DevServerRealm() {
        options.key = kDevServerKey;
        options.database = dir / "realm.db";
        options.pbkdf2_iterations = 2;
    }

    // Each call builds a new GameServer from the current options, so a test can stop, change
    // options and start again on the same database file. On failure ASSERT_TRUE ends only this
    // helper, and port keeps its old value.
    void start() {
        server = std::make_unique<devserver::GameServer>(options);
        auto started = server->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        port = *started;
    }

    std::string base_url() const {
        return (options.tls_cert ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
    }

    httplib::Client client() const {
        httplib::Client c(base_url());
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        if (!tls_ca.empty()) c.set_ca_cert_path(tls_ca.string());
        return c;
    }

    // The decrypted reply, or a text naming what went wrong instead.
    std::string command(std::string_view text) const {
        // Transport failures, non-200 statuses and unopenable replies each map to a distinct
        // bracketed text such as "<status 400>", which can never equal a reply key like "success".
        auto res = client().Post("/api/v1/auth", seal_command(kDevServerKey, text), "application/octet-stream");
        if (!res) return "<transport: " + httplib::to_string(res.error()) + ">";
        if (res->status != 200) return "<status " + std::to_string(res->status) + ">";
        auto reply = open_reply(kDevServerKey, res->body);
        return reply ? *reply : "<" + reply.error() + ">";
    }

    // The same over plain HTTP from a chosen loopback source address, as
    // another client machine would send it.
    std::string command_from(const std::string& from, std::string_view text) const {
        const std::string body = seal_command(kDevServerKey, text);
        auto res = raw_exchange(port,
                                fmt::format("POST /api/v1/auth HTTP/1.1\r\nHost: realm\r\nContent-Type: "
                                            "application/octet-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                            body.size(), body),
                                "127.0.0.1", from);
        if (!res) return "<no reply>";
        if (res->status != 200) return "<status " + std::to_string(res->status) + ">";
        auto reply = open_reply(kDevServerKey, res->body);
        return reply ? *reply : "<" + reply.error() + ">";
    }

    std::string login(std::string_view user, std::string_view md5) const {
        return command(fmt::format("login|{}|{}|AA-BB-CC-DD-EE-FF", user, md5));
    }
};

// A successful login reply begins with "0|" and the 64-character token, and may have "|" and more
// after it; substr(2, 64) takes only the token. Any other reply yields an empty string.
inline std::string token_of(const std::string& login_reply) {
    return login_reply.starts_with("0|") ? login_reply.substr(2, 64) : "";
}

// One column of every row, read straight from the database file.
inline std::vector<std::string> query_column(const std::filesystem::path& db_file, const char* sql) {
    // Opens read-only so a check cannot change the file. Close runs even when opening fails,
    // because SQLite may still hand back a handle, and sqlite3_close accepts null.
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open_v2(db_file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // Reading the value as a blob with its byte count keeps binary salts and embedded
                // zero bytes intact; a NULL value becomes an empty string.
                const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
                values.emplace_back(data ? data : "", sqlite3_column_bytes(stmt, 0));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    // A failure to open or prepare returns an empty vector, the same result as a query with no
    // rows.
    return values;
}


}  // namespace qor::testing

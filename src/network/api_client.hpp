#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "crypto/aes_gcm.hpp"
#include "network/http_client.hpp"

namespace qor::network {

// The encrypted request channel to the game server. Cheap to copy: every task
// that talks to the server works on its own copy, so replacing the client
// after a settings save never disturbs requests in flight.
class ApiClient {
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};

    // `http_options` is for tests (a private CA); the request timeout is always set.
    static std::expected<ApiClient, std::string> create(std::string server_url, const config::AesKey& key,
                                                        HttpOptions http_options = {});

    // The client a configuration calls for at start: none without a server
    // address and key, none (after an error line under `log_target`) when the
    // key does not decode, none when the client cannot be built.
    static std::optional<ApiClient> from_config(const config::AppConfig& config, std::string_view log_target,
                                                HttpOptions http_options = {});

    // Sends one command in the AES-256-GCM envelope to /api/v1/auth and returns
    // the decrypted reply, unchanged. The error is the text shown to the player.
    std::expected<std::string, std::string> send_encrypted(std::string_view plaintext, std::stop_token stop = {}) const;

    const HttpClient& http() const { return http_; }
    const std::string& server_url() const { return server_url_; }

private:
    ApiClient(std::shared_ptr<const crypto::Aes256Gcm> cipher, HttpClient http, std::string server_url)
        : cipher_(std::move(cipher)), http_(std::move(http)), server_url_(std::move(server_url)) {}

    std::shared_ptr<const crypto::Aes256Gcm> cipher_;
    HttpClient http_;
    std::string server_url_;
};

// "HTTP error: 404 Not Found"
std::string http_status_error(long status);

}  // namespace qor::network

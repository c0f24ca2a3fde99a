#include "network/api_client.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "log/log.hpp"
#include "network/api_error.hpp"
#include "text/utf8.hpp"

namespace qor::network {

std::string http_status_error(long status) { return "HTTP error: " + status_text(status); }

std::expected<ApiClient, std::string> ApiClient::create(std::string server_url, const config::AesKey& key,
                                                        HttpOptions http_options) {
    http_options.total_timeout = kRequestTimeout;
    auto http = HttpClient::create(std::move(http_options));
    if (!http) return std::unexpected(http.error());
    return ApiClient(std::make_shared<const crypto::Aes256Gcm>(key), std::move(*http), std::move(server_url));
}

std::optional<ApiClient> ApiClient::from_config(const config::AppConfig& config, std::string_view log_target,
                                               HttpOptions http_options) {
    if (!config.has_server()) return std::nullopt;
    auto key = config::parse_aes_key(config.aes_key);
    if (!key) {
        log::error(log_target, "AES key parse error: {}", key.error());
        return std::nullopt;
    }
    auto client = create(config.server_url, *key, std::move(http_options));
    if (!client) return std::nullopt;
    return std::move(*client);
}

std::expected<std::string, std::string> ApiClient::send_encrypted(std::string_view plaintext,
                                                                  std::stop_token stop) const {
    using Kind = ApiError::Kind;
    auto envelope = crypto::seal_envelope(*cipher_, crypto::as_bytes(plaintext));
    if (!envelope) return std::unexpected(ApiError::make(Kind::Encryption, envelope.error()).display());

    HttpRequest request;
    request.method = "POST";
    request.url = server_url_ + "/api/v1/auth";
    request.headers = {{"content-type", "application/octet-stream"}};
    request.body = crypto::base64_encode(*envelope);
    auto response = http_.send(request, stop);
    if (!response) return std::unexpected(response.error().message);
    if (!response->success()) return std::unexpected(http_status_error(response->status));

    auto reply = crypto::base64_decode(response->body);
    if (!reply) return std::unexpected(ApiError::make(Kind::Decryption, reply.error()).display());
    auto plain = crypto::open_envelope(*cipher_, *reply);
    if (!plain) return std::unexpected(ApiError::make(Kind::Decryption, plain.error()).display());
    std::string text(plain->begin(), plain->end());
    if (auto bad = text::first_invalid_utf8(text)) {
        return std::unexpected(
            ApiError::make(Kind::Decryption, "Invalid UTF-8: invalid utf-8 sequence at byte " + std::to_string(*bad))
                .display());
    }
    return text;
}

}  // namespace qor::network

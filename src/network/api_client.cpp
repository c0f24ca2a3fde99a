/*
 * Folds transport, HTTP status, API and reply-content failures into one CallError, builds an
 * ApiClient from a server URL and an AES key, and sends encrypted commands. send_encrypted seals
 * the plaintext with the client's AES-256-GCM cipher and posts it base64-encoded to /api/v1/auth.
 * It then reverses those steps on the reply: base64 decode, open the envelope, check UTF-8. Each
 * stage's failure maps to its own kind, so callers can tell channel failures from encryption or
 * decryption failures.
 */
#include "network/api_client.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "log/log.hpp"
#include "network/api_error.hpp"
#include "network/failure_words.hpp"
#include "strings/utf8.hpp"

namespace qor::network {

std::string http_status_error(long status) { return "HTTP error: " + status_text(status); }

// Keeps the HTTP error's kind, message, cause and proxy so that words() can rebuild it; status is
// 0, and the API kind is set to InvalidProtocol though it is not read for this kind.
CallError CallError::from(HttpError error) {
    return CallError{Kind::Transport,      error.kind, 0, ApiError::Kind::InvalidProtocol,
                     std::move(error.message), error.cause, std::move(error.proxy)};
}

CallError CallError::from_status(long status) {
    // For example, a 503 stores status 503 with the text "HTTP error: " followed by
    // status_text(503), and cause HttpStatus.
    return CallError{Kind::Status, HttpError::Kind::Setup, status, ApiError::Kind::InvalidProtocol,
                     http_status_error(status), HttpError::Cause::HttpStatus};
}

std::string CallError::words(const texts::StatusTexts& t, std::string_view retry) const {
    // Only transport and status errors are reworded through failure_words with the retry hint; API
    // and invalid-reply errors return their stored text unchanged.
    if (kind != Kind::Transport && kind != Kind::Status) return text;
    return failure_words(HttpError{transport, text, status, proxy, cause}, t, retry);
}

CallError CallError::from(ApiError error) {
    return CallError{Kind::Api, HttpError::Kind::Setup, 0, error.kind, error.display()};
}

CallError CallError::invalid_reply(std::string text) {
    return CallError{Kind::InvalidReply, HttpError::Kind::Setup, 0, ApiError::Kind::InvalidProtocol, std::move(text)};
}

std::expected<ApiClient, std::string> ApiClient::create(std::string server_url, const config::AesKey& key,
                                                        HttpOptions http_options) {
    // Whatever total timeout the caller set is replaced by kRequestTimeout.
    http_options.total_timeout = kRequestTimeout;
    auto http = HttpClient::create(std::move(http_options));
    if (!http) return std::unexpected(http.error());
    // The cipher is held through a shared_ptr to const, so copies of the client share one cipher.
    return ApiClient(std::make_shared<const crypto::Aes256Gcm>(key), std::move(*http), std::move(server_url));
}

std::optional<ApiClient> ApiClient::from_config(const config::AppConfig& config, std::string_view log_target,
                                               HttpOptions http_options) {
    // No server configured gives none without a log line; a bad key is logged under the caller's
    // target; a failure to create the HTTP client also gives none, with nothing logged here.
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

std::expected<std::string, CallError> ApiClient::send_encrypted(std::string_view plaintext,
                                                                  std::stop_token stop) const {
    using Kind = ApiError::Kind;
    auto envelope = crypto::seal_envelope(*cipher_, crypto::as_bytes(plaintext));
    if (!envelope) return std::unexpected(CallError::from(ApiError::make(Kind::Encryption, envelope.error())));

    HttpRequest request;
    request.method = "POST";
    request.url = server_url_ + "/api/v1/auth";
    request.headers = {{"content-type", "application/octet-stream"}};
    request.body = crypto::base64_encode(*envelope);
    // The reply is capped at the same size as the plain-text endpoints.
    request.max_body_bytes = kMaxReplyBytes;
    auto response = http_.send(request, stop);
    if (!response) return std::unexpected(CallError::from(std::move(response.error())));
    if (!response->success()) return std::unexpected(CallError::from_status(response->status));

    auto reply = crypto::base64_decode(response->body);
    if (!reply) return std::unexpected(CallError::from(ApiError::make(Kind::Decryption, reply.error())));
    auto plain = crypto::open_envelope(*cipher_, *reply);
    if (!plain) return std::unexpected(CallError::from(ApiError::make(Kind::Decryption, plain.error())));
    std::string text(plain->begin(), plain->end());
    // The error names the byte offset of the first invalid sequence in the decrypted text.
    if (auto bad = strings::first_invalid_utf8(text)) {
        return std::unexpected(CallError::from(
            ApiError::make(Kind::Decryption, "Invalid UTF-8: invalid utf-8 sequence at byte " + std::to_string(*bad))));
    }
    return text;
}

}  // namespace qor::network

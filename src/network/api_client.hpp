#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "crypto/aes_gcm.hpp"
#include "network/api_error.hpp"
#include "network/http_client.hpp"
#include "texts/status_texts.hpp"

namespace qor::network {

// Why a call to the game server produced no usable reply. The kind stays
// with the error up to where it is shown; display() is the text.
struct CallError {
    enum class Kind {
        Transport,     // the request failed (see transport)
        Status,        // a reply outside 2xx (see status)
        Api,           // the envelope did not open (see api)
        InvalidReply,  // a plain reply that is not what the call expects
    };
    Kind kind;
    HttpError::Kind transport = HttpError::Kind::Setup;
    long status = 0;
    ApiError::Kind api = ApiError::Kind::InvalidProtocol;
    std::string text;  // the English sentence: for the log, and the text of an envelope or reply error
    HttpError::Cause cause = HttpError::Cause::Other;  // Transport; HttpStatus for Status
    std::string proxy;                                 // Transport: the proxy, as shown

    static CallError from(HttpError error);
    static CallError from_status(long status);
    static CallError from(ApiError error);
    static CallError invalid_reply(std::string text);

    const std::string& display() const { return text; }
    // What the player is told: for a failed request or a status, where the
    // fault lies and what to do (`retry`, as for failure_words); else the text.
    std::string words(const texts::StatusTexts& t, std::string_view retry = {}) const;
};

// The encrypted request channel to the game server. Cheap to copy: every task
// that talks to the server works on its own copy, so replacing the client
// after a settings save never disturbs requests in flight.
class ApiClient {
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};
    // Replies are a few hundred bytes; a bigger one is refused, not buffered.
    static constexpr std::uint64_t kMaxReplyBytes = 64 * 1024;

    // `http_options` is for tests (a private CA); the request timeout is always set.
    static std::expected<ApiClient, std::string> create(std::string server_url, const config::AesKey& key,
                                                        HttpOptions http_options = {});

    // The client a configuration calls for at start: none without a server
    // address and key, none (after an error line under `log_target`) when the
    // key does not decode, none when the client cannot be built.
    static std::optional<ApiClient> from_config(const config::AppConfig& config, std::string_view log_target,
                                                HttpOptions http_options = {});

    // Sends one command in the AES-256-GCM envelope to /api/v1/auth and returns
    // the decrypted reply, unchanged.
    std::expected<std::string, CallError> send_encrypted(std::string_view plaintext, std::stop_token stop = {}) const;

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

#pragma once

#include <string>
#include <utility>

namespace qor::network {

// The error vocabulary of the game server API layer.
struct ApiError {
    enum class Kind {
        Encryption,
        Decryption,
        TokenGeneration,
        InvalidHex,
        InvalidBase64,
        Rsa,
        Policy,
        Serialization,
        InvalidProtocol,
        AuthenticationFailed,
        UserNotFound,
        UserExists,
        AccountBanned,
        RateLimitExceeded,
        InvalidUsername,
        InvalidPassword,
        InvalidQqNumber,
    };

    Kind kind;
    std::string detail;  // message or cause, for the kinds that carry one

    static ApiError make(Kind kind, std::string detail = {}) { return ApiError{kind, std::move(detail)}; }

    // The text shown to the player.
    std::string display() const;
};

}  // namespace qor::network

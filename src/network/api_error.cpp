/*
 * Turns an API error into the sentence the player sees. Each kind maps to a fixed English phrase,
 * and the kinds that carry a cause (encryption, decryption, token generation, hex, base64, RSA,
 * policy, serialization, account ban) add their detail after a colon.
 */
#include "network/api_error.hpp"

namespace qor::network {

std::string ApiError::display() const {
    switch (kind) {
        case Kind::Encryption: return "Encryption error: " + detail;
        case Kind::Decryption: return "Decryption error: " + detail;
        case Kind::TokenGeneration: return "Token generation error: " + detail;
        case Kind::InvalidHex: return "Invalid hex string: " + detail;
        case Kind::InvalidBase64: return "Invalid base64: " + detail;
        case Kind::Rsa: return "RSA error: " + detail;
        case Kind::Policy: return "Policy error: " + detail;
        case Kind::Serialization: return "Serialization error: " + detail;
        case Kind::InvalidProtocol: return "Invalid protocol data";
        case Kind::AuthenticationFailed: return "Authentication failed";
        case Kind::UserNotFound: return "User not found";
        case Kind::UserExists: return "User already exists";
        case Kind::AccountBanned: return "Account banned: " + detail;
        case Kind::RateLimitExceeded: return "Rate limit exceeded";
        case Kind::InvalidUsername: return "Invalid username";
        case Kind::InvalidPassword: return "Invalid password";
        case Kind::InvalidQqNumber: return "Invalid QQ number";
    }
    // Reached only for a value outside the enumerators; it gives the same words as
    // InvalidProtocol.
    return "Invalid protocol data";
}

}  // namespace qor::network

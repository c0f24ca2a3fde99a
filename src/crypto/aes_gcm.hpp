#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qor::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-GCM without associated data. Immutable after construction, so one
// instance can be shared by concurrent requests.
class Aes256Gcm {
public:
    explicit Aes256Gcm(const std::array<std::uint8_t, 32>& key) : key_(key) {}

    // Ciphertext followed by the 16-byte tag.
    std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                                               std::span<const std::uint8_t> plaintext) const;
    // Verifies the tag; every failure gives the same text ("aead operation failed")
    // so nothing is revealed about the cause.
    std::expected<std::vector<std::uint8_t>, std::string> open(std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                                               std::span<const std::uint8_t> sealed) const;

private:
    std::array<std::uint8_t, 32> key_;
};

inline constexpr const char* kAeadFailure = "aead operation failed";

// Envelope: a fresh 12-byte nonce, then the sealed bytes.
std::expected<std::vector<std::uint8_t>, std::string> seal_envelope(const Aes256Gcm& cipher,
                                                                    std::span<const std::uint8_t> plaintext);
// Error texts: "Data too short" below 12 bytes, else the cipher's failure text.
std::expected<std::vector<std::uint8_t>, std::string> open_envelope(const Aes256Gcm& cipher,
                                                                    std::span<const std::uint8_t> envelope);

}  // namespace qor::crypto

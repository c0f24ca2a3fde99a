/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface, and frames them as
 * envelopes. seal encrypts and appends the 16-byte tag. open splits the tag off the end, decrypts
 * the rest and lets the final step check the tag. The envelope functions put a random nonce in
 * front of the sealed bytes and take it back off. Each call builds and frees its own cipher
 * context, so an Aes256Gcm keeps nothing but its key.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/evp.h>

#include <memory>

#include "platform/platform.hpp"

namespace qor::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

std::unexpected<std::string> failure() { return std::unexpected(std::string(kAeadFailure)); }

// GCM limits one message to 2^39 - 256 bits.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> Aes256Gcm::seal(
    std::span<const std::uint8_t, kGcmNonceSize> nonce, std::span<const std::uint8_t> plaintext) const {
    // 2^39 - 256 bits is 2^36 - 32 bytes, which is the byte limit checked here.
    if (plaintext.size() > kMaxPlaintext) return failure();
    auto ctx = new_ctx();
    // GCM ciphertext is as long as the plaintext, so the buffer holds the ciphertext and then the
    // tag at offset plaintext.size().
    std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1) {
        return failure();
    }
    std::size_t done = 0;
    // EVP lengths are int: feed large messages in slices.
    while (done < plaintext.size()) {
        // Slices are at most 2^30 bytes so each length fits EVP's int. A 3 GiB message goes in as
        // three slices.
        const int chunk = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
        if (EVP_EncryptUpdate(ctx.get(), out.data() + done, &len, plaintext.data() + done, chunk) != 1) return failure();
        done += static_cast<std::size_t>(len);
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) return failure();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
        return failure();
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> Aes256Gcm::open(
    std::span<const std::uint8_t, kGcmNonceSize> nonce, std::span<const std::uint8_t> sealed) const {
    // Input shorter than a tag cannot be a sealed message. It gets the same failure text as a bad
    // tag.
    if (sealed.size() < kGcmTagSize) return failure();
    const std::size_t body = sealed.size() - kGcmTagSize;
    auto ctx = new_ctx();
    std::vector<std::uint8_t> out(body);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1) {
        return failure();
    }
    std::size_t done = 0;
    while (done < body) {
        const int chunk = static_cast<int>(std::min<std::size_t>(body - done, 1 << 30));
        if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, sealed.data() + done, chunk) != 1) return failure();
        done += static_cast<std::size_t>(len);
    }
    std::array<std::uint8_t, kGcmTagSize> tag{};
    std::copy(sealed.end() - kGcmTagSize, sealed.end(), tag.begin());
    // The expected tag must be set before the final step, because that step compares it. On a
    // mismatch the step fails and the decrypted bytes already in out are dropped.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) return failure();
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) return failure();
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> seal_envelope(const Aes256Gcm& cipher,
                                                                    std::span<const std::uint8_t> plaintext) {
    std::array<std::uint8_t, kGcmNonceSize> nonce{};
    // Each envelope gets a new random nonce, since GCM must not use a nonce twice under one key.
    platform::secure_random(nonce);
    auto sealed = cipher.seal(nonce, plaintext);
    if (!sealed) return sealed;
    std::vector<std::uint8_t> envelope(nonce.begin(), nonce.end());
    // Layout: 12 nonce bytes, the ciphertext, then 16 tag bytes. A 5-byte plaintext gives a
    // 33-byte envelope.
    envelope.insert(envelope.end(), sealed->begin(), sealed->end());
    return envelope;
}

std::expected<std::vector<std::uint8_t>, std::string> open_envelope(const Aes256Gcm& cipher,
                                                                    std::span<const std::uint8_t> envelope) {
    // Input of 12 to 27 bytes passes this check but then fails in open with the cipher's failure
    // text.
    if (envelope.size() < kGcmNonceSize) return std::unexpected(std::string("Data too short"));
    return cipher.open(envelope.first<kGcmNonceSize>(), envelope.subspan(kGcmNonceSize));
}

}  // namespace qor::crypto

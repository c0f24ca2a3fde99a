/*
 * Computes MD5 and SHA-256 digests and HMAC-SHA-256 through OpenSSL's EVP and HMAC calls, either
 * in one call or in chunks. The one-shot functions fill fixed-size arrays. Md5 and Sha256 each own
 * an EVP digest context: the constructor creates and initialises it, update feeds it, finish
 * completes it and the destructor frees it.
 */
#include "crypto/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/hex.hpp"

namespace qor::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    // len is not read, because N is the algorithm's fixed digest size.
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    return out;
}

}  // namespace

Md5Digest md5(std::span<const std::uint8_t> data) { return one_shot<16>(EVP_md5(), data); }
Sha256Digest sha256(std::span<const std::uint8_t> data) { return one_shot<32>(EVP_sha256(), data); }

std::string md5_hex(std::string_view text) { return to_hex(md5(as_bytes(text))); }
std::string sha256_hex(std::string_view data) { return to_hex(sha256(as_bytes(data))); }

// ctx_ is stored as void* and cast back to EVP_MD_CTX* in every member.
Md5::Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr); }

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::update(std::span<const std::uint8_t> chunk) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), chunk.data(), chunk.size());
}

Md5Digest Md5::finish() {
    Md5Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
    return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> chunk) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), chunk.data(), chunk.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
    return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    // HMAC takes the key length as an int, hence the cast.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

}  // namespace qor::crypto

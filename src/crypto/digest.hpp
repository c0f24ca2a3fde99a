#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest md5(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::span<const std::uint8_t> data);

// Lower-case 32-character MD5 text of `text`'s bytes (how passwords travel).
std::string md5_hex(std::string_view text);
std::string sha256_hex(std::string_view data);

// Incremental MD5 for files read in chunks (the core-file list's digests).
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::span<const std::uint8_t> chunk);
    Md5Digest finish();

private:
    void* ctx_;
};

// Incremental SHA-256 for files read in chunks.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> chunk);
    Sha256Digest finish();

private:
    void* ctx_;
};

// HMAC-SHA-256 of `data` under `key`.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace qor::crypto

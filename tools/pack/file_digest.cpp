/*
 * Streams files in fixed blocks to compute MD5 or SHA-256 hex digests through a shared block
 * reader. It also compares two files byte for byte, a block at a time, without holding either
 * whole in memory.
 */
#include "file_digest.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <fstream>

#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"

namespace qor::pack {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::string read_error(const std::filesystem::path& path) {
    return fmt::format("{}: cannot be read", fs::display(path));
}

// Feeds every block of the file to `consume`.
template <typename Consume>
std::expected<void, std::string> for_each_block(const std::filesystem::path& path, Consume&& consume) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(read_error(path));
    // One 64 KiB buffer on the stack is reused for every read.
    std::array<char, kBlock> block;
    // The loop ends once a short read sets failbit. The partial last block is still consumed
    // because gcount is checked before the stream state. An empty file feeds no block, so its
    // digest is that of empty input.
    while (in) {
        in.read(block.data(), block.size());
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0) consume(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), n));
    }
    // End of file and failbit end the loop normally; only badbit is reported as a read error.
    if (in.bad()) return std::unexpected(read_error(path));
    return {};
}

template <typename Digest>
std::expected<std::string, std::string> file_digest_hex(const std::filesystem::path& path) {
    Digest digest;
    if (auto ok = for_each_block(path, [&](auto chunk) { digest.update(chunk); }); !ok) {
        return std::unexpected(ok.error());
    }
    return crypto::to_hex(digest.finish());
}

}  // namespace

std::expected<std::string, std::string> file_md5_hex(const std::filesystem::path& path) {
    return file_digest_hex<crypto::Md5>(path);
}

std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path) {
    return file_digest_hex<crypto::Sha256>(path);
}

std::expected<bool, std::string> same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    if (!left) return std::unexpected(read_error(a));
    if (!right) return std::unexpected(read_error(b));
    std::array<char, kBlock> x, y;
    for (;;) {
        left.read(x.data(), x.size());
        right.read(y.data(), y.size());
        if (left.bad()) return std::unexpected(read_error(a));
        if (right.bad()) return std::unexpected(read_error(b));
        // Both streams read the same block size, so equal files give equal counts each round; a
        // different count or different bytes means the files differ.
        const auto n = left.gcount();
        if (n != right.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) return false;
        // Reached on the left file's last block. The counts matched, so the right file must end
        // there too, which the extra one-byte read confirms by getting nothing. A left file of
        // exactly 64 KiB returns here on the following round with n == 0.
        if (n == 0 || !left) return !right.read(y.data(), 1) && right.gcount() == 0;
    }
}

}  // namespace qor::pack

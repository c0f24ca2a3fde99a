/*
 * Computes unkeyed BLAKE2b incrementally. The constructor sets the chaining state h_ from the
 * output length. update buffers input in 128-byte blocks and compresses every block except the
 * last. finish zero-pads that last block, compresses it with the final flag and reads out the
 * hash. A byte count kept as a 128-bit number in two words feeds each compression.
 */
#include "crypto/blake2b.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qor::crypto {
namespace {

// BLAKE2b's standard initial words. They start h_ and also fill the second half of each
// compression's working vector.
constexpr std::array<std::uint64_t, 8> kIv = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Message word order for each of the 12 rounds. Rows 10 and 11 repeat rows 0 and 1.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// Reads 8 bytes as a little-endian word, the byte order BLAKE2b uses throughout.
std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b(std::size_t output_bytes) : output_bytes_(std::clamp<std::size_t>(output_bytes, 1, 64)) {
    h_ = kIv;
    // Parameter word 0 holds the output length in its low byte, key length 0, fanout 1 and depth
    // 1. For 32 bytes this XORs in 0x01010020. Lengths were clamped just above, so 0 becomes 1 and
    // 100 becomes 64.
    h_[0] ^= 0x01010000ULL ^ output_bytes_;
}

void Blake2b::compress(bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load64(block_.data() + 8 * i);
    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= count_low_;
    v[13] ^= count_high_;
    // Inverting word 14 marks the final block.
    if (last) v[14] = ~v[14];
    for (const auto& s : kSigma) {
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2b::update(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // The last block is compressed only by finish(), with its flag.
        if (filled_ == block_.size()) {
            count_low_ += block_.size();
            if (count_low_ < block_.size()) ++count_high_;
            compress(false);
            filled_ = 0;
        }
        const std::size_t n = std::min(block_.size() - filled_, data.size());
        std::memcpy(block_.data() + filled_, data.data(), n);
        filled_ += n;
        data = data.subspan(n);
    }
}

std::vector<std::uint8_t> Blake2b::finish() {
    count_low_ += filled_;
    if (count_low_ < filled_) ++count_high_;
    // The counter adds only the real bytes, while the rest of the block is zero-filled. Empty
    // input compresses one all-zero block with counter 0.
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(filled_), block_.end(), std::uint8_t{0});
    compress(true);
    std::vector<std::uint8_t> out(output_bytes_);
    // Output is the little-endian bytes of h_, cut to output_bytes_.
    for (std::size_t i = 0; i < output_bytes_; ++i) out[i] = static_cast<std::uint8_t>(h_[i / 8] >> (8 * (i % 8)));
    return out;
}

std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t output_bytes) {
    Blake2b hash(output_bytes);
    hash.update(data);
    return hash.finish();
}

}  // namespace qor::crypto

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor::crypto {

// BLAKE2b without a key, of any output length from 1 to 64 bytes (the
// length is part of the hash: a 32-byte BLAKE2b is not a cut 64-byte one).
class Blake2b {
public:
    explicit Blake2b(std::size_t output_bytes = 64);
    void update(std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> finish();

private:
    void compress(bool last);

    std::array<std::uint64_t, 8> h_{};
    std::array<std::uint8_t, 128> block_{};
    std::size_t filled_ = 0;
    std::uint64_t count_low_ = 0;
    std::uint64_t count_high_ = 0;
    std::size_t output_bytes_;
};

std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t output_bytes = 64);

}  // namespace qor::crypto

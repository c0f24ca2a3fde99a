#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qor::storage {

// Protects `plain` so that only the current user on this machine can open it:
// DPAPI where the system offers it; elsewhere AES-256-GCM under a key derived
// from a per-user random secret (".protection-key", private to the user,
// beside the saved login) and the machine identity, so a blob copied to
// another account or machine does not open. The plaintext is padded inside
// the seal, so the blob's length does not give away the password's.
std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(std::span<const std::uint8_t> plain);
std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(std::span<const std::uint8_t> protected_bytes);

}  // namespace qor::storage

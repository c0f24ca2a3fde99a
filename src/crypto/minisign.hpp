#pragma once

// Detached signatures in the minisign format (Ed25519): public key files,
// signature files with a trusted comment, and secret key files, plain or
// protected by a password (scrypt), as the minisign tool reads and writes
// them. A signature made over the document's BLAKE2b-512 ("ED", what
// minisign writes) and one made over the document itself ("Ed") both verify.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor::crypto {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
    bool operator==(const MinisignPublicKey&) const = default;
};

// A public key file as minisign writes it, or its key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The key line (what `minisign -P` takes).
std::string minisign_public_key_line(const MinisignPublicKey& key);
// The key id as minisign prints it: 16 upper-case hex digits.
std::string minisign_key_id_text(const MinisignKeyId& id);

// A signature file is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxMinisignSignatureBytes = 16 * 1024;

struct MinisignRefusal {
    enum class Kind {
        Malformed,       // not a signature file
        UnknownKey,      // made by a key that is not trusted
        BadSignature,    // the document does not match
        BadTrustedComment,  // the comment was changed after signing
    };
    Kind kind = Kind::Malformed;
    std::string detail;
};

// Verifies `document` against `signature_file` with whichever of `keys` has
// its key id; returns the trusted comment.
std::expected<std::string, MinisignRefusal> minisign_verify(std::span<const std::uint8_t> document,
                                                            std::string_view signature_file,
                                                            std::span<const MinisignPublicKey> keys);

struct MinisignSecretKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> public_key{};
};

// A secret key file; `password` is asked only when the file is protected.
std::expected<MinisignSecretKey, std::string> parse_minisign_secret_key(
    std::string_view text, const std::function<std::optional<std::string>()>& password);

// A signature file over the document's BLAKE2b-512 with `trusted_comment`
// (one line).
std::string minisign_sign(std::span<const std::uint8_t> document, const MinisignSecretKey& key,
                          std::string_view trusted_comment);

struct MinisignKeyFiles {
    MinisignPublicKey public_key;
    std::string public_file;
    std::string secret_file;
};
// What unlocking a protected secret key costs, as minisign counts it; the
// default is minisign's own (scrypt over about 1 GiB, a few seconds).
struct MinisignKeyCost {
    std::uint64_t opslimit = 33554432;
    std::uint64_t memlimit = 1073741824;
};

// A new key pair; with a password the secret key is protected as minisign
// protects it, at `cost`.
std::expected<MinisignKeyFiles, std::string> minisign_generate(std::optional<std::string_view> password,
                                                               MinisignKeyCost cost = {});

}  // namespace qor::crypto

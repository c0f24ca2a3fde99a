/*
 * Protects small secrets for the current user. Where the platform has its own per-user protection,
 * that is used instead. Otherwise data is sealed with AES-256-GCM under a key derived from a
 * random 32-byte secret in the login folder and the machine identity. protect_for_user creates
 * that secret on first use, prefixes a two-byte length, pads to whole 64-byte blocks, seals the
 * result and puts a version byte first. unprotect_for_user never creates the secret; it opens the
 * envelope and, for version 2, strips the length and padding.
 */
#include "storage/user_protection.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "crypto/aes_gcm.hpp"
#include "crypto/digest.hpp"
#include "fs/atomic_write.hpp"
#include "platform/platform.hpp"
#include "storage/login_folder.hpp"

namespace qor::storage {
namespace {

// Version 1 sealed the bare plaintext; version 2 seals a two-byte length, the
// plaintext and zero padding up to a multiple of kPadBlock.
constexpr std::uint8_t kBareBlob = 1;
constexpr std::uint8_t kPaddedBlob = 2;
constexpr std::size_t kPadBlock = 64;
// Size of the stored random secret, and so of the HMAC key used to derive the cipher key.
constexpr std::size_t kSecretSize = 32;
constexpr std::string_view kKeyContext = "QOR Login user protection v1";

using Secret = std::array<std::uint8_t, kSecretSize>;

// The secret sits beside the protected files in the login folder; this path is computed only,
// without creating the folder.
std::expected<std::filesystem::path, std::string> secret_path() {
    auto base = platform::application_data_dir();
    if (!base) return std::unexpected(base.error());
    return login_folder(*base) / ".protection-key";
}

// Refuses a secret other users could have read: a key that leaked protects nothing.
std::expected<Secret, std::string> read_secret(const std::filesystem::path& path) {
    auto bytes = platform::read_private_file(path, kSecretSize);
    if (!bytes) return std::unexpected(bytes.error());
    // A file of any size other than 32 bytes is refused rather than padded or cut to fit.
    if (bytes->size() != kSecretSize) return std::unexpected("protection key " + fs::display(path) + " is damaged");
    Secret secret{};
    std::copy(bytes->begin(), bytes->end(), secret.begin());
    return secret;
}

// Creates the secret exclusively: a concurrent first-time creator either wins
// or finds the complete file of the other.
std::expected<Secret, std::string> create_secret(const std::filesystem::path& path) {
    // The folder is made first, because the secret may be created before any storage has made it.
    if (auto folder = platform::create_directories(path.parent_path(), platform::Access::Private); !folder) {
        return std::unexpected(folder.error());
    }
    Secret secret{};
    // The secret is drawn fresh from the platform's random source on each creation attempt.
    platform::secure_random(secret);
    const std::string_view bytes(reinterpret_cast<const char*>(secret.data()), secret.size());
    const auto tmp = fs::unique_temporary_sibling(path);
    if (auto written = platform::write_new_file(tmp, bytes, platform::Access::Private); !written) {
        return std::unexpected(written.error());
    }
    std::error_code ec;
    // The hard link publishes only a fully written file under the final name and fails with
    // file_exists if another creator got there first; the temporary file is removed in every case.
    std::filesystem::create_hard_link(tmp, path, ec);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    if (!ec) return secret;
    // A creator that loses the race reads the winner's secret, so both end up with the same key.
    if (ec == std::errc::file_exists) return read_secret(path);
    return std::unexpected(fs::io_error_text(ec));
}

std::expected<crypto::Aes256Gcm, std::string> user_cipher(bool create_if_missing) {
    auto path = secret_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // symlink_status counts a link as present even if it dangles, so it is read rather than
    // replaced; an error in checking counts as missing.
    const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(*path, ec));
    // Unprotecting passes false, so a missing secret fails in read_secret rather than creating a
    // new key that could open nothing already sealed.
    auto secret = missing && create_if_missing ? create_secret(*path) : read_secret(*path);
    if (!secret) return std::unexpected(secret.error());

    // The context, a zero byte and the machine identity go through HMAC-SHA256 with the secret, so
    // the cipher key depends on this machine as well as on the secret file.
    std::string context(kKeyContext);
    context.push_back('\0');
    context += platform::machine_identity();
    return crypto::Aes256Gcm(crypto::hmac_sha256(*secret, crypto::as_bytes(context)));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(std::span<const std::uint8_t> plain) {
    // With system protection available, the platform call handles the data whole and none of the
    // format below applies.
    if (platform::has_system_user_protection()) return platform::system_protect_for_user(plain);
    // The length must fit the two-byte prefix, so at most 65535 bytes are accepted.
    if (plain.size() > 0xFFFF) return std::unexpected(std::string("data too long to protect"));

    auto cipher = user_cipher(/*create_if_missing=*/true);
    if (!cipher) return std::unexpected(cipher.error());
    std::vector<std::uint8_t> padded;
    padded.reserve(2 + plain.size() + kPadBlock);
    // The length goes in high byte first: 300 bytes gives 0x01, 0x2C.
    padded.push_back(static_cast<std::uint8_t>(plain.size() >> 8));
    padded.push_back(static_cast<std::uint8_t>(plain.size() & 0xFF));
    padded.insert(padded.end(), plain.begin(), plain.end());
    // Rounds up to whole blocks with zeros: 10 bytes of plaintext give 12 with the prefix, padded
    // to 64; 70 give 72, padded to 128.
    padded.resize((padded.size() + kPadBlock - 1) / kPadBlock * kPadBlock, 0);

    auto envelope = crypto::seal_envelope(*cipher, padded);
    if (!envelope) return std::unexpected(envelope.error());
    std::vector<std::uint8_t> blob;
    blob.reserve(1 + envelope->size());
    // The version byte stays outside the envelope so unprotect can tell padded blobs from bare
    // ones before opening.
    blob.push_back(kPaddedBlob);
    blob.insert(blob.end(), envelope->begin(), envelope->end());
    return blob;
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(std::span<const std::uint8_t> protected_bytes) {
    if (platform::has_system_user_protection()) return platform::system_unprotect_for_user(protected_bytes);
    // An empty blob or an unknown first byte is refused before any key is read.
    if (protected_bytes.empty() || (protected_bytes[0] != kBareBlob && protected_bytes[0] != kPaddedBlob)) {
        return std::unexpected(std::string("unknown protected data format"));
    }
    auto cipher = user_cipher(/*create_if_missing=*/false);
    if (!cipher) return std::unexpected(cipher.error());
    auto opened = crypto::open_envelope(*cipher, protected_bytes.subspan(1));
    // An opening failure passes its error up, and a version 1 blob is returned exactly as opened.
    if (!opened || protected_bytes[0] == kBareBlob) return opened;
    if (opened->size() < 2) return std::unexpected(std::string("unknown protected data format"));
    // Rebuilds the length high byte first: 0x01, 0x02 gives 258.
    const std::size_t length = (std::size_t{(*opened)[0]} << 8) | (*opened)[1];
    // A length beyond the bytes after the prefix is refused, so the copy never reads past the
    // opened data.
    if (length > opened->size() - 2) return std::unexpected(std::string("unknown protected data format"));
    return std::vector<std::uint8_t>(opened->begin() + 2, opened->begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

}  // namespace qor::storage

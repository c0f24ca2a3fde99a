/*
 * Reads, checks and writes minisign keys and signatures. It uses OpenSSL's Ed25519 and scrypt, and
 * BLAKE2b for prehashing and checksums. Files are text lines; lines_of, key_line and decode_line
 * turn the payload lines into fixed-length base64 bytes. minisign_verify picks a key by the id the
 * signature names, then checks the document signature and the signature over the trusted comment.
 * parse_minisign_secret_key and minisign_generate share one 158-byte secret layout. In that layout
 * an scrypt stream XORs over the key id, key and checksum, and the checksum covers the plain
 * bytes.
 */
#include "crypto/minisign.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "platform/platform.hpp"

namespace qor::crypto {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A key file asking for more than this is not one of minisign's.
constexpr std::uint64_t kMaxScryptBytes = std::uint64_t{1} << 31;
// Layout: 2 signature algorithm bytes, 2 protection bytes, 2 checksum kind bytes, 32 salt, 8
// opslimit and 8 memlimit. Then come 8 key id bytes, 64 secret key bytes (seed, then public key)
// and a 32-byte checksum, 158 bytes in all. The offsets kSalt 6, kOps 38, kMem 46 and kKeynum 54
// used below follow from this.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

using Bytes = std::vector<std::uint8_t>;

// Lines without their "\r\n" or "\n"; the last may lack its line end.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final "\n" ends the loop without adding an empty last line, so "a\r\nb\n" gives "a" and
    // "b".
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The key of a key file: its first line that is not a comment (a bare key
// line is its own first line).
std::string_view key_line(std::string_view text) {
    for (const auto line : lines_of(text)) {
        // If every line is empty or a comment, this returns an empty view. That decodes to no
        // bytes and fails decode_line's length check.
        if (!line.empty() && !line.starts_with(kUntrusted)) return line;
    }
    return {};
}

std::expected<Bytes, std::string> decode_line(std::string_view line, std::size_t size, std::string_view what) {
    auto bytes = base64_decode(line);
    if (!bytes) return std::unexpected(std::string(what) + " is not base64");
    // The exact byte count is checked here, so callers can index the result at fixed offsets.
    if (bytes->size() != size) return std::unexpected(std::string(what) + " has the wrong length");
    return std::move(*bytes);
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Failing to build the key or the context counts as a bad signature.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed,
                                          std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> signature{};
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = signature.size();
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        return {};
    }
    return signature;
}

std::optional<std::array<std::uint8_t, 32>> ed25519_public_of(const std::array<std::uint8_t, 32>& seed) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    std::array<std::uint8_t, 32> pk{};
    std::size_t length = pk.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pk.data(), &length) != 1) return std::nullopt;
    return pk;
}

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// scrypt's N, r and p from minisign's cost figures, chosen as its crypto
// library chooses them.
struct ScryptCost {
    std::uint64_t n = 0, r = 8, p = 1;
};
ScryptCost scrypt_cost(std::uint64_t opslimit, std::uint64_t memlimit) {
    ScryptCost cost;
    // opslimit values below 32768 are raised to it before N, r and p are chosen.
    opslimit = std::max<std::uint64_t>(opslimit, 32768);
    const auto log2_below = [](std::uint64_t max_n) {
        std::uint32_t n_log2 = 1;
        for (; n_log2 < 63; ++n_log2) {
            // log2_below gives the exponent of the first power of two above max_n / 2, and at
            // least 1. For max_n = 2^20 it gives 20.
            if ((std::uint64_t{1} << n_log2) > max_n / 2) break;
        }
        return n_log2;
    };
    // Example: opslimit 2^25 and memlimit 2^30. 2^25 is not below 2^30 / 32, so N = 2^20 from 2^30
    // / 1024, and (2^25 / 4) / 2^20 = 8 gives p = 8 / 8 = 1. With opslimit 32768 the first branch
    // gives N = 1024 and p = 1.
    if (opslimit < memlimit / 32) {
        cost.n = std::uint64_t{1} << log2_below(opslimit / (cost.r * 4));
    } else {
        cost.n = std::uint64_t{1} << log2_below(memlimit / (cost.r * 128));
        const std::uint64_t max_rp = std::min<std::uint64_t>((opslimit / 4) / cost.n, 0x3fffffff);
        cost.p = std::max<std::uint64_t>(max_rp / cost.r, 1);
    }
    return cost;
}

std::expected<Bytes, std::string> scrypt_stream(std::string_view password, std::span<const std::uint8_t> salt,
                                                std::uint64_t opslimit, std::uint64_t memlimit, std::size_t size) {
    const ScryptCost cost = scrypt_cost(opslimit, memlimit);
    // This is scrypt's memory need for these figures. The N = 2^20 example needs 1024 * (2^20 + 3)
    // bytes, just over 1 GiB and under the 2^31 limit.
    const std::uint64_t needed = 128 * cost.r * (cost.n + cost.p + 2);
    if (needed > kMaxScryptBytes) return std::unexpected("the key file asks for too much memory to unlock");
    Bytes out(size);
    if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), cost.n, cost.r, cost.p,
                       needed + (1 << 20), out.data(), out.size()) != 1) {
        return std::unexpected("the password could not be applied (scrypt failed)");
    }
    return out;
}

// The checksum that tells a wrong password from a right one.
std::array<std::uint8_t, 32> secret_checksum(std::span<const std::uint8_t> algorithm,
                                             std::span<const std::uint8_t> key_id, std::span<const std::uint8_t> sk) {
    // A 32-byte BLAKE2b over the 2 signature algorithm bytes, the key id and the 64-byte secret
    // key.
    Blake2b hash(32);
    hash.update(algorithm);
    hash.update(key_id);
    hash.update(sk);
    const auto digest = hash.finish();
    std::array<std::uint8_t, 32> out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    if (text.size() > 4096) return std::unexpected("not a minisign public key (too long)");
    // 42 bytes: "Ed", the 8-byte key id and the 32-byte public key.
    auto bytes = decode_line(key_line(text), 42, "the public key");
    if (!bytes) return std::unexpected(bytes.error());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("the public key is not an Ed25519 key");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::string minisign_public_key_line(const MinisignPublicKey& key) {
    Bytes bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return base64_encode(bytes);
}

std::string minisign_key_id_text(const MinisignKeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 7; i >= 0; --i) {
        // Bytes are written in reverse order in upper-case hex, which shows the key id as a
        // little-endian number of 16 digits.
        text += kHex[id[static_cast<std::size_t>(i)] >> 4];
        text += kHex[id[static_cast<std::size_t>(i)] & 15];
    }
    return text;
}

std::expected<std::string, MinisignRefusal> minisign_verify(std::span<const std::uint8_t> document,
                                                            std::string_view signature_file,
                                                            std::span<const MinisignPublicKey> keys) {
    using Kind = MinisignRefusal::Kind;
    const auto malformed = [](std::string detail) { return std::unexpected(MinisignRefusal{Kind::Malformed, std::move(detail)}); };
    // The size limit is checked before any line splitting or decoding.
    if (signature_file.size() > kMaxMinisignSignatureBytes) return malformed("the signature file is too large");
    const auto lines = lines_of(signature_file);
    // Only the first four lines are used: untrusted comment, signature, trusted comment and global
    // signature. Any later lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return malformed("not a minisign signature file");
    }
    // 74 bytes: 2 algorithm bytes, the 8-byte key id and the 64-byte signature.
    auto signature = decode_line(lines[1], 74, "the signature");
    if (!signature) return malformed(signature.error());
    auto global = decode_line(lines[3], 64, "the global signature");
    if (!global) return malformed(global.error());

    const std::uint8_t a = (*signature)[0], b = (*signature)[1];
    // "ED" signs the BLAKE2b-512 digest of the document; "Ed" signs the document itself.
    const bool prehashed = a == 'E' && b == 'D';
    if (!prehashed && !(a == 'E' && b == 'd')) return malformed("the signature's algorithm is not known");
    MinisignKeyId id{};
    std::copy_n(signature->begin() + 2, 8, id.begin());
    // The first key with a matching id is used. An id not in keys is reported as UnknownKey with
    // its hex text, not as malformed.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignPublicKey& k) { return k.key_id == id; });
    if (key == keys.end()) {
        return std::unexpected(MinisignRefusal{Kind::UnknownKey, "made by key " + minisign_key_id_text(id)});
    }
    // The algorithm bytes are not signed: a prehashed signature relabelled
    // as an original-form one would verify over the 64-byte digest served as
    // the document. No document of ours is 64 bytes long.
    if (!prehashed && document.size() == 64) {
        return std::unexpected(MinisignRefusal{Kind::BadSignature, "an original-form signature over 64 bytes"});
    }
    const std::span<const std::uint8_t> sig(signature->data() + 10, 64);
    const Bytes digest = prehashed ? blake2b(document, 64) : Bytes{};
    if (!ed25519_verify(key->key, prehashed ? std::span<const std::uint8_t>(digest) : document, sig)) {
        return std::unexpected(MinisignRefusal{Kind::BadSignature, "the signature does not match the document"});
    }
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // which binds that comment to this signature.
    Bytes signed_comment(sig.begin(), sig.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key->key, signed_comment, *global)) {
        return std::unexpected(MinisignRefusal{Kind::BadTrustedComment, "the trusted comment does not match its signature"});
    }
    // The trusted comment is returned only after both signatures verify.
    return std::string(comment);
}

std::expected<MinisignSecretKey, std::string> parse_minisign_secret_key(
    std::string_view text, const std::function<std::optional<std::string>()>& password) {
    if (text.size() > 4096) return std::unexpected("not a minisign secret key (too long)");
    auto bytes = decode_line(key_line(text), kSecretKeyBytes, "the secret key");
    if (!bytes) return std::unexpected(bytes.error());
    Bytes& b = *bytes;
    if (b[0] != 'E' || b[1] != 'd') return std::unexpected("the secret key is not an Ed25519 key");
    if (b[4] != 'B' || b[5] != '2') return std::unexpected("the secret key's checksum kind is not known");
    // "Sc" marks a password-protected key. An unprotected key must have two zero bytes here.
    const bool protected_key = b[2] == 'S' && b[3] == 'c';
    if (!protected_key && (b[2] != 0 || b[3] != 0)) return std::unexpected("the secret key's protection is not known");
    constexpr std::size_t kSalt = 6, kOps = 38, kMem = 46, kKeynum = 54;
    if (protected_key) {
        // The callback is called only for protected keys. An empty function or a nullopt answer
        // refuses the key.
        const auto typed = password ? password() : std::nullopt;
        if (!typed) return std::unexpected("the secret key is protected by a password");
        auto stream = scrypt_stream(*typed, std::span(b).subspan(kSalt, 32), load_le64(&b[kOps]), load_le64(&b[kMem]),
                                    kSecretKeyBytes - kKeynum);
        if (!stream) return std::unexpected(stream.error());
        // XOR with the stream from the same salt and costs undoes the XOR that minisign_generate
        // applied.
        for (std::size_t i = 0; i < stream->size(); ++i) b[kKeynum + i] ^= (*stream)[i];
    }
    const auto checksum = secret_checksum(std::span(b).first(2), std::span(b).subspan(kKeynum, 8),
                                          std::span(b).subspan(kKeynum + 8, 64));
    // minisign leaves the checksum of a key without a password empty; the
    // public key derived from the seed below is checked in any case.
    const bool empty_checksum =
        std::all_of(b.begin() + kKeynum + 72, b.end(), [](std::uint8_t byte) { return byte == 0; });
    // For a protected key a mismatch is reported as a wrong password, because a wrong password
    // gives garbled bytes here.
    if (!(empty_checksum && !protected_key) && !std::equal(checksum.begin(), checksum.end(), b.begin() + kKeynum + 72)) {
        return std::unexpected(protected_key ? "wrong password for the secret key" : "the secret key is damaged");
    }
    MinisignSecretKey key;
    std::copy_n(b.begin() + kKeynum, 8, key.key_id.begin());
    std::copy_n(b.begin() + kKeynum + 8, 32, key.seed.begin());
    std::copy_n(b.begin() + kKeynum + 40, 32, key.public_key.begin());
    // The buffer held the seed in the clear, so it is zeroed once the fields are copied out.
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    const auto derived = ed25519_public_of(key.seed);
    // Deriving the public key from the seed also catches damage in keys whose empty checksum
    // skipped the check above.
    if (!derived || *derived != key.public_key) return std::unexpected("the secret key is damaged");
    return key;
}

std::string minisign_sign(std::span<const std::uint8_t> document, const MinisignSecretKey& key,
                          std::string_view trusted_comment) {
    // Signatures made here are always the prehashed "ED" form.
    const Bytes digest = blake2b(document, 64);
    const auto sig = ed25519_sign(key.seed, digest);
    Bytes signature = {'E', 'D'};
    signature.insert(signature.end(), key.key_id.begin(), key.key_id.end());
    signature.insert(signature.end(), sig.begin(), sig.end());
    Bytes signed_comment(sig.begin(), sig.end());
    signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
    const auto global = ed25519_sign(key.seed, signed_comment);
    // This is the four-line layout that minisign_verify reads.
    return std::string(kUntrusted) + "signature from minisign secret key\n" + base64_encode(signature) + "\n" +
           std::string(kTrusted) + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
}

std::expected<MinisignKeyFiles, std::string> minisign_generate(std::optional<std::string_view> password,
                                                               MinisignKeyCost cost) {
    MinisignSecretKey key;
    platform::secure_random(key.key_id);
    platform::secure_random(key.seed);
    const auto pk = ed25519_public_of(key.seed);
    if (!pk) return std::unexpected("no Ed25519 key could be made");
    key.public_key = *pk;

    Bytes b(kSecretKeyBytes, 0);
    b[0] = 'E';
    b[1] = 'd';
    b[4] = 'B';
    b[5] = '2';
    constexpr std::size_t kSalt = 6, kOps = 38, kMem = 46, kKeynum = 54;
    std::copy(key.key_id.begin(), key.key_id.end(), b.begin() + kKeynum);
    std::copy(key.seed.begin(), key.seed.end(), b.begin() + kKeynum + 8);
    std::copy(key.public_key.begin(), key.public_key.end(), b.begin() + kKeynum + 40);
    // The checksum is taken before encryption, over the plain bytes, which is what
    // parse_minisign_secret_key compares after decrypting.
    const auto checksum = secret_checksum(std::span(b).first(2), std::span(b).subspan(kKeynum, 8),
                                          std::span(b).subspan(kKeynum + 8, 64));
    std::copy(checksum.begin(), checksum.end(), b.begin() + kKeynum + 72);
    if (password) {
        b[2] = 'S';
        b[3] = 'c';
        // Each key gets a new salt. The salt and costs stay in the clear so the same stream can be
        // derived again from the password.
        platform::secure_random(std::span(b).subspan(kSalt, 32));
        store_le64(&b[kOps], cost.opslimit);
        store_le64(&b[kMem], cost.memlimit);
        auto stream = scrypt_stream(*password, std::span(b).subspan(kSalt, 32), cost.opslimit, cost.memlimit,
                                    kSecretKeyBytes - kKeynum);
        if (!stream) return std::unexpected(stream.error());
        for (std::size_t i = 0; i < stream->size(); ++i) b[kKeynum + i] ^= (*stream)[i];
    }
    MinisignKeyFiles files;
    files.public_key = {key.key_id, key.public_key};
    files.public_file = "untrusted comment: minisign public key " + minisign_key_id_text(key.key_id) + "\n" +
                        minisign_public_key_line(files.public_key) + "\n";
    files.secret_file = std::string(kUntrusted) + (password ? "minisign encrypted secret key" : "minisign secret key") +
                        "\n" + base64_encode(b) + "\n";
    // Once the file texts are built, the buffer and the local copy of the seed are zeroed.
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    std::fill(key.seed.begin(), key.seed.end(), std::uint8_t{0});
    return files;
}

}  // namespace qor::crypto

// Signatures in the minisign format, checked both ways against the minisign
// tool itself, and BLAKE2b against OpenSSL's and published values.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "crypto/minisign.hpp"
#include "support/program_runner.hpp"
#include "test_support.hpp"


using namespace qor::crypto;
using qor::testing::read_text;
using qor::testing::run_child;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

// Short wrappers keep the assertions on one line: bytes feeds text to the hash and signing calls,
// and hex turns a digest into text so a mismatch prints readably.
std::span<const std::uint8_t> bytes(std::string_view s) { return as_bytes(s); }

std::string hex(const std::vector<std::uint8_t>& v) { return to_hex(v); }

// The interop test looks for the tool only at this fixed path and skips itself when nothing is
// there.
const std::filesystem::path kMinisign = "/usr/bin/minisign";

// A signature file with its "ED" (prehashed) label changed to "Ed".
std::string relabelled(const std::string& signature_file) {
    // first is the start of the second line, which holds the base64 signature; end is the newline
    // that closes it.
    const auto first = signature_file.find('\n') + 1;
    const auto end = signature_file.find('\n', first);
    auto raw = *base64_decode(std::string_view(signature_file).substr(first, end - first));
    // The decoded line starts with two algorithm bytes, so index 1 is the second of them; the key
    // id and signature bytes after it stay as they were.
    raw[1] = 'd';
    // The comment lines before and after are copied unchanged, so the label is the only difference
    // from the input.
    return signature_file.substr(0, first) + base64_encode(raw) + signature_file.substr(end);
}

}  // namespace

TEST(Blake2b, MatchesPublishedValuesAndOpenSslAcrossBlockEdges) {
    EXPECT_EQ(hex(blake2b(bytes("abc"))),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // The 32-byte hash is its own, not a cut of the 64-byte one.
    EXPECT_EQ(hex(blake2b(bytes("abc"), 32)), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
    // The empty message checks the path where no block is ever filled.
    EXPECT_EQ(hex(blake2b(bytes(""), 32)), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");

    std::string data;
    // The byte values follow i * 7 + 3 narrowed to char, so the input is not one repeated byte.
    for (int i = 0; i < 600; ++i) data += static_cast<char>(i * 7 + 3);
    // The sizes sit around the 128-byte block edge: 127, 128 and 129 are one short of, exactly at,
    // and one past a single block, 255 to 257 do the same for two, and 600 is four full blocks
    // plus 88 bytes.
    for (std::size_t size : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 600u}) {
        SCOPED_TRACE(size);
        const std::string_view part(data.data(), size);
        // OpenSSL's BLAKE2b-512 gives the 64-byte reference; EVP_Digest returns 1 on success and
        // writes the digest length to length.
        std::vector<std::uint8_t> reference(64);
        unsigned length = 64;
        ASSERT_EQ(EVP_Digest(part.data(), part.size(), reference.data(), &length, EVP_blake2b512(), nullptr), 1);
        EXPECT_EQ(blake2b(bytes(part)), reference);
        // Fed in uneven pieces, the same.
        Blake2b pieces;
        // 50-byte pieces never line up with 128-byte blocks, so partial blocks must carry across
        // update calls; for size 129 the updates are 50, 50 and 29, because substr clamps the last
        // piece. For size 0 the loop never runs, and finish on an untouched hasher must still give
        // the empty digest.
        for (std::size_t at = 0; at < size; at += 50) pieces.update(bytes(part.substr(at, 50)));
        EXPECT_EQ(pieces.finish(), reference);
    }
}

TEST(Minisign, SignaturesOfTheToolVerifyHereAndOursVerifyWithTheTool) {
    if (!std::filesystem::exists(kMinisign)) GTEST_SKIP() << "minisign is not installed (./dev setup installs it)";
    TempDir dir;
    const auto doc = dir / "manifest.json";
    write_text(doc, "{\"version\":\"1.0.2\"}\n");

    // The tool's key and signature, read here.
    const auto made = run_child(kMinisign, {"-G", "-W", "-p", (dir / "tool.pub").string(), "-s", (dir / "tool.key").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // The tool writes its signature next to the document as manifest.json.minisig, which is the
    // file read back below.
    const auto signed_by_tool = run_child(kMinisign, {"-S", "-s", (dir / "tool.key").string(), "-m", doc.string(), "-t",
                                                      "timestamp:1700000000\tfile:manifest.json"});
    ASSERT_EQ(signed_by_tool.status, 0) << signed_by_tool.err;
    const auto tool_key = parse_minisign_public_key(read_text(dir / "tool.pub"));
    ASSERT_TRUE(tool_key.has_value()) << tool_key.error();
    const std::vector<MinisignPublicKey> trusted = {*tool_key};
    // On success minisign_verify returns the trusted comment; otherwise its error carries a kind
    // and a detail.
    const auto comment = minisign_verify(bytes(read_text(doc)), read_text(dir / "manifest.json.minisig"), trusted);
    ASSERT_TRUE(comment.has_value()) << comment.error().detail;
    EXPECT_EQ(*comment, "timestamp:1700000000\tfile:manifest.json");

    // The tool's secret key signs here, and the tool verifies what we wrote.
    const auto tool_secret = parse_minisign_secret_key(read_text(dir / "tool.key"), {});
    ASSERT_TRUE(tool_secret.has_value()) << tool_secret.error();
    // This overwrites the tool's signature file, so the -V call below checks the signature made
    // here, not the tool's own.
    write_text(dir / "manifest.json.minisig", minisign_sign(bytes(read_text(doc)), *tool_secret, "file:manifest.json"));
    const auto checked = run_child(kMinisign, {"-V", "-p", (dir / "tool.pub").string(), "-m", doc.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("Trusted comment: file:manifest.json"), std::string::npos) << checked.out;

    // Our key pair works in the tool both ways.
    const auto ours = minisign_generate(std::nullopt);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    write_text(dir / "ours.pub", ours->public_file);
    write_text(dir / "ours.key", ours->secret_file);
    // This overwrites manifest.json.minisig again, now with a signature the tool made using the
    // key generated here.
    const auto tool_signs = run_child(kMinisign, {"-S", "-s", (dir / "ours.key").string(), "-m", doc.string(), "-t", "by the tool"});
    ASSERT_EQ(tool_signs.status, 0) << tool_signs.err;
    const std::vector<MinisignPublicKey> ours_trusted = {ours->public_key};
    EXPECT_EQ(minisign_verify(bytes(read_text(doc)), read_text(dir / "manifest.json.minisig"), ours_trusted).value_or("-"),
              "by the tool");
    // value_or turns a failed parse into a plain mismatch against a default key, so the comparison
    // runs without a check first.
    EXPECT_EQ(parse_minisign_public_key(ours->public_file).value_or(MinisignPublicKey{}), ours->public_key);
}

TEST(Minisign, RefusesWhatWasChangedMadeByAnotherKeyOrIsNotASignature) {
    const auto key = minisign_generate(std::nullopt);
    const auto other = minisign_generate(std::nullopt);
    ASSERT_TRUE(key && other);
    const auto secret = parse_minisign_secret_key(key->secret_file, {});
    const auto other_secret = parse_minisign_secret_key(other->secret_file, {});
    ASSERT_TRUE(secret && other_secret);
    const std::string doc = "{\"patches\":[]}";
    const std::string good = minisign_sign(bytes(doc), *secret, "timestamp:5\tfile:1.0.2");
    // The other key is listed first, so verification has to pick the key whose id matches instead
    // of taking the first one trusted.
    const std::vector<MinisignPublicKey> trusted = {other->public_key, key->public_key};
    ASSERT_EQ(minisign_verify(bytes(doc), good, trusted).value_or("-"), "timestamp:5\tfile:1.0.2");

    std::string comment_changed = good;
    // The trusted comment is covered by its own signature, so changing only that line is reported
    // as BadTrustedComment, not BadSignature.
    comment_changed.replace(comment_changed.find("file:1.0.2"), 10, "file:1.0.3");
    std::string signature_flipped = good;
    const auto second_line = signature_flipped.find('\n') + 1;
    // The 20 base64 characters before this one decode to 15 bytes, past the 2 algorithm bytes and
    // 8 key-id bytes, so the flip lands in the signature. The key id still matches, which makes
    // the refusal BadSignature rather than UnknownKey.
    signature_flipped[second_line + 20] = signature_flipped[second_line + 20] == 'A' ? 'B' : 'A';
    using Kind = MinisignRefusal::Kind;
    // In "three lines", rfind from size - 2 skips the final newline and finds the one before the
    // last line, so only that line is dropped. In "oversized", kMaxMinisignSignatureBytes extra
    // newlines push the text past the size limit, so it is refused as Malformed even though a good
    // signature begins it.
    struct Case {
        std::string name;
        std::string doc, signature;
        Kind kind;
    } cases[] = {
        {"document changed", doc + " ", good, Kind::BadSignature},
        {"trusted comment changed", doc, comment_changed, Kind::BadTrustedComment},
        {"signature bytes changed", doc, signature_flipped, Kind::BadSignature},
        {"another key", doc, minisign_sign(bytes(doc), *other_secret, "file:1.0.2"), Kind::UnknownKey},
        {"empty", doc, "", Kind::Malformed},
        {"three lines", doc, good.substr(0, good.rfind('\n', good.size() - 2) + 1), Kind::Malformed},
        {"not base64", doc, "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n", Kind::Malformed},
        {"oversized", doc, good + std::string(kMaxMinisignSignatureBytes, '\n'), Kind::Malformed},
        // The algorithm bytes are not signed: relabelled as an original-form
        // signature, a prehashed one would verify over the digest itself.
        {"prehashed relabelled as original", std::string(reinterpret_cast<const char*>(blake2b(bytes(doc)).data()), 64),
         relabelled(good), Kind::BadSignature},
    };
    // Only the first key is trusted here, so a signature from the other key is refused as
    // UnknownKey.
    const std::vector<MinisignPublicKey> only_key = {key->public_key};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = minisign_verify(bytes(c.doc), c.signature, only_key);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    }
}

TEST(Minisign, APasswordProtectsTheSecretKey) {
    // A low cost keeps the test quick; the file carries its cost, as minisign's do.
    const auto key = minisign_generate(std::string_view("correct horse"), {1u << 20, 1u << 24});
    ASSERT_TRUE(key.has_value()) << key.error();
    // 19 is the length of "untrusted comment: ", so the label must start right after that prefix
    // on the first line.
    EXPECT_EQ(key->secret_file.find("minisign encrypted secret key"), 19u);
    // An empty password callback can supply nothing, so an encrypted secret key cannot be opened.
    EXPECT_FALSE(parse_minisign_secret_key(key->secret_file, {}).has_value());
    const auto wrong = parse_minisign_secret_key(key->secret_file, [] { return std::optional<std::string>("wrong"); });
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "wrong password for the secret key");
    const auto right =
        parse_minisign_secret_key(key->secret_file, [] { return std::optional<std::string>("correct horse"); });
    ASSERT_TRUE(right.has_value()) << right.error();
    const std::vector<MinisignPublicKey> trusted = {key->public_key};
    // A signature made with the decrypted key verifies, which shows the right password recovered
    // the real secret key.
    EXPECT_TRUE(minisign_verify(bytes("x"), minisign_sign(bytes("x"), *right, "c"), trusted).has_value());
}

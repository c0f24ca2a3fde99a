// The publisher's signatures checked from the bytes, the address and the
// clock alone: every refusal, and the edges of the clock's rules, with real
// keys and a clock the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "documents/signatures.hpp"

using namespace qor::documents;
using Reason = SignatureRefused::Reason;

namespace {

constexpr std::uint64_t kNow = 1'900'000'000;  // 2030-03-17, UTC
constexpr std::uint64_t kDay = 24 * 60 * 60;

// A publisher's key pair, and what it signs.
struct SigningKey {
    // Each SigningKey generates its own pair, so `publisher` and `stranger` hold different keys.
    qor::crypto::MinisignKeyFiles files = *qor::crypto::minisign_generate(std::nullopt);
    std::string sign(const std::string& body, const std::string& comment) const {
        const auto secret = qor::crypto::parse_minisign_secret_key(files.secret_file, {});
        return qor::crypto::minisign_sign(qor::crypto::as_bytes(body), *secret, comment);
    }
};

// The trusted comment is tab-separated key:value fields: timestamp, file, path. Callers append any
// further fields after the path.
std::string comment(std::uint64_t time, std::string_view file, std::string_view path) {
    return "timestamp:" + std::to_string(time) + "\tfile:" + std::string(file) + "\tpath:" + std::string(path);
}

}  // namespace

TEST(Signatures, EachFieldIsHeldToTheAddressAndTheClock) {
    const SigningKey publisher, stranger;
    const std::vector<qor::crypto::MinisignPublicKey> trusted{publisher.files.public_key};
    const std::string body = R"({"version":"1.0.2"})";
    // The list's file field is its URL's last segment, "1.0.0", and its path field is the URL's
    // path without host.
    const std::string list = "https://updates.example/api/v1/client/version/1.0.0";
    const std::string list_path = "/api/v1/client/version/1.0.0";
    const std::string record = "https://updates.example/api/v1/client/version";
    // The patch list of 1.0.0 signed at `time`, and the version record signed now with `fields` after.
    const auto list_signed = [&](std::uint64_t time) { return publisher.sign(body, comment(time, "1.0.0", list_path)); };
    // The version record is always signed at kNow. Only the fields appended after its path vary,
    // such as the expires: field built by `until`.
    const auto record_signed = [&](const std::string& fields) {
        return publisher.sign(body, comment(kNow, "version", "/api/v1/client/version") + fields);
    };
    const auto until = [](std::uint64_t time) { return "\texpires:" + std::to_string(time); };
    using enum SignedDocument;
    // The clock rows fix the edges. A timestamp up to one day ahead is accepted, one second more
    // is refused. An expiry one second ahead is accepted, one equal to the clock is refused.
    struct Case {
        std::string name;
        std::string url;
        std::string signature;
        SignedDocument kind = Other;
        std::optional<Reason> refused;  // none: accepted
        std::string detail;             // of the refusal, when it says one
        std::string body_sent = {};     // empty: the body signed
        bool trust_none = false;        // as with a configured key that could not be read
    } cases[] = {
        {"a patch list signed for its address", list, list_signed(kNow)},
        {"the query and fragment are not part of the name or path", list + "?channel=beta#top", list_signed(kNow)},
        {"the bytes changed after signing", list, list_signed(kNow), Other, Reason::Invalid, "", body + " "},
        {"not a signature file", list, "untrusted comment: x\nRW==\n", Other, Reason::Invalid},
        {"signed by a key not trusted", list, stranger.sign(body, comment(kNow, "1.0.0", list_path)), Other,
         Reason::UnknownKey},
        {"no key trusted at all", list, list_signed(kNow), Other, Reason::UnknownKey, "", "", true},
        {"another version's list", list, publisher.sign(body, comment(kNow, "1.0.2", "/api/v1/client/version/1.0.2")),
         Other, Reason::OtherDocument, "1.0.2"},
        {"a staging copy under another path", list, publisher.sign(body, comment(kNow, "1.0.0", "/beta" + list_path)),
         Other, Reason::OtherDocument, "/beta" + list_path},
        {"no path: in the comment", list, publisher.sign(body, "timestamp:" + std::to_string(kNow) + "\tfile:1.0.0"),
         Other, Reason::Unbound, "path:"},
        {"no timestamp: in the comment", list, publisher.sign(body, "file:1.0.0\tpath:" + list_path), Other,
         Reason::Invalid, "no timestamp: in the trusted comment"},
        {"dated a day ahead of the clock", list, list_signed(kNow + kDay)},
        {"dated a day and a second ahead", list, list_signed(kNow + kDay + 1), Other, Reason::FromFuture, "2030-03-18"},
        {"dated past the year 9999", list, list_signed(999'999'999'999), Other, Reason::FromFuture, "9999-12-31"},
        {"a version record until a second from now", record, record_signed(until(kNow + 1)), VersionRecord},
        {"a version record that expires now", record, record_signed(until(kNow)), VersionRecord, Reason::Expired,
         "2030-03-17"},
        {"a version record without expires:", record, record_signed(""), VersionRecord, Reason::Unbound, "expires:"},
        {"a version record whose expires: is not a time", record, record_signed("\texpires:-1"), VersionRecord,
         Reason::Invalid, "expires: is not a time"},
        {"expires: is the version record's rule alone", record, record_signed("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty key list stands for a configured key that could not be read, and is refused as
        // UnknownKey.
        const auto keys = c.trust_none ? std::vector<qor::crypto::MinisignPublicKey>{} : trusted;
        const std::string& sent = c.body_sent.empty() ? body : c.body_sent;
        // The same body and signature are checked against the URL, the trusted keys, the clock and
        // the kind of document named in the row.
        const auto checked = check_signed(sent, c.signature, {c.url, keys, kNow, c.kind});
        if (!c.refused) {
            ASSERT_TRUE(checked.has_value()) << checked.error().detail;
            EXPECT_EQ(checked->file, signed_document_name(c.url));
            EXPECT_EQ(checked->path, signed_document_path(c.url));
            // expires: is present only on accepted version records. The last row shows a record
            // URL checked as Other is accepted without it.
            EXPECT_EQ(checked->expires.has_value(), c.kind == VersionRecord);
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        // Every refusal names the document from the URL, even when the signature itself cannot be
        // read.
        EXPECT_EQ(checked.error().document, signed_document_name(c.url));
        EXPECT_EQ(checked.error().reason, *c.refused) << checked.error().detail;
        // A detail is compared only where the row gives one.
        if (!c.detail.empty()) {
            EXPECT_EQ(checked.error().detail, c.detail);
        }
    }
}

// Fields written by signed_comment must parse back equal through check_signed. The kind is left at
// its default, so no expires: is needed.
TEST(Signatures, WhatQorPackWritesIsWhatTheLauncherAccepts) {
    const SigningKey publisher;
    const std::vector<qor::crypto::MinisignPublicKey> trusted{publisher.files.public_key};
    const std::string url = "http://127.0.0.1:8080/client/manifest.json";
    // A timestamp a minute before the clock is well inside the accepted window.
    const SignedFields fields{kNow - 60, signed_document_name(url), signed_document_path(url), std::nullopt};
    EXPECT_EQ(fields.file, "manifest.json");
    EXPECT_EQ(fields.path, "/client/manifest.json");
    const auto checked = check_signed("{}", publisher.sign("{}", signed_comment(fields)), {url, trusted, kNow});
    ASSERT_TRUE(checked.has_value()) << checked.error().detail;
    EXPECT_EQ(*checked, fields);
    // A URL with no path has the path "/".
    EXPECT_EQ(signed_document_path("https://cdn.example"), "/");
}

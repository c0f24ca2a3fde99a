#pragma once

// The publisher's signatures over the update service's documents and the
// client manifest, checked from the bytes, the address they came from and
// the clock alone. Each signature lies at its document's address with
// ".minisig" appended. Its trusted comment names the document ("file:", the
// last segment of its address), the path it is served at from the host's
// root ("path:"; the host is not bound, so a realm can move hosts) and when
// it was signed ("timestamp:"); the version record's also says until when
// it holds ("expires:").

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/minisign.hpp"

namespace qor::documents {

// The name a document's signature must give: the last segment of its address.
std::string signed_document_name(std::string_view url);
// The path a document's signature must give: its address from the host's
// root, as written, without query or fragment ("/" when there is none).
std::string signed_document_path(std::string_view url);

// What a signature's trusted comment holds: qor-pack writes it with
// `signed_comment`, and the launcher checks each field against the address
// it fetched the document from.
struct SignedFields {
    std::uint64_t timestamp = 0;          // seconds since 1970, UTC
    std::string file;                     // signed_document_name
    std::string path;                     // signed_document_path
    std::optional<std::uint64_t> expires;  // the version record's last second of validity
    bool operator==(const SignedFields&) const = default;
};
std::string signed_comment(const SignedFields& fields);

// A signature dated further ahead of the clock than this is refused and
// never recorded: one clock mistake must not lock a folder out of updates.
inline constexpr std::uint64_t kMaxSignatureLeadSeconds = 24 * 60 * 60;

// Which rules a document's signature follows: the version record, the one
// that announces the newest version, also expires, so an old copy cannot
// freeze a player at an old version for ever.
enum class SignedDocument { Other, VersionRecord };

// Why a signed document of the publisher was refused.
struct SignatureRefused {
    enum class Reason {
        Missing,        // no signature beside it (`detail`: what answered)
        Invalid,        // not a signature of this document
        UnknownKey,     // signed, by a key this launcher does not trust
        OtherDocument,  // a good signature of another document (`detail`: its name)
        Replayed,       // older than one already accepted
        NoDigest,       // a patch without its SHA-256
        Incomplete,     // signed, but not all there: unreadable, or a patch list short of the newest version
        Unbound,        // signed without a field it must carry (`detail`: "path:" or "expires:"): sign again
        Expired,        // a version record past its "expires:" (`detail`: the day, UTC)
        FromFuture,     // dated more than a day ahead of this computer's clock (`detail`: the day, UTC)
    };
    std::string document;  // "version", a version's patch list, "integrity", "manifest.json", a patch
    Reason reason = Reason::Invalid;
    std::string detail;
    bool operator==(const SignatureRefused&) const = default;
};

// What a document's signature is checked against besides the two texts.
struct SignatureCheck {
    std::string_view url;                            // where the document was fetched from
    std::span<const crypto::MinisignPublicKey> keys;  // the publisher's; none trusts nothing
    std::uint64_t now = 0;                           // the clock: seconds since 1970, UTC
    SignedDocument kind = SignedDocument::Other;
};

// Checks `body` against `signature` (the text of its ".minisig" file): made
// by one of the keys over exactly these bytes, for the document at this
// address (file: and path:), dated at most kMaxSignatureLeadSeconds ahead of
// the clock and, for the version record, not past its expires:. An older
// signature than one already accepted is the caller's to refuse (Replayed):
// the accepted fields carry the time to compare and record.
std::expected<SignedFields, SignatureRefused> check_signed(std::string_view body, std::string_view signature,
                                                           const SignatureCheck& check);

}  // namespace qor::documents

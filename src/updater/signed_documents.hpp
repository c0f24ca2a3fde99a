#pragma once

// The publisher's signatures over the update service's documents and the
// client manifest: each lies at its document's address with ".minisig"
// appended. Its trusted comment names the document ("file:", the last
// segment of its address), the path it is served at from the host's root
// ("path:"; the host is not bound, so a realm can move hosts) and when it was
// signed ("timestamp:"); the version record's also says until when it holds
// ("expires:"). Without keys nothing is asked for, and peers that sign
// nothing work as before.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/http_client.hpp"
#include "runtime/stop_condition.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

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
};
std::string signed_comment(const SignedFields& fields);

// A signature dated further ahead of the clock than this is refused and
// never recorded: one clock mistake must not lock a folder out of updates.
inline constexpr std::uint64_t kMaxSignatureLeadSeconds = 24 * 60 * 60;

// Which rules a document's signature follows: the version record, the one
// that announces the newest version, also expires, so an old copy cannot
// freeze a player at an old version for ever.
enum class SignedDocument { Other, VersionRecord };

// With signing on, an archive is bound to its signed document by its
// SHA-256 alone: one without it (`label` names it) is refused.
std::optional<failure::SignatureRefused> missing_signed_digest(std::string_view label,
                                                               const std::optional<std::string>& sha256,
                                                               const PublisherTrust& trust);

// Checks `body`, fetched from `url`, against its signature, the address it
// was fetched from and the newest signature time already accepted for it;
// accepting it records its time.
std::expected<void, failure::SignatureRefused> check_document_signature(
    const network::HttpClient& client, const std::string& url, std::string_view body, const PublisherTrust& trust,
    const runtime::StopCondition& stop, SignedDocument kind = SignedDocument::Other);

}  // namespace qor::updater

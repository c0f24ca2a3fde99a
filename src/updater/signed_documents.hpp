#pragma once

// The publisher's signatures as the jobs meet them: each document's
// signature fetched from its address with ".minisig" appended, checked
// (documents/signatures.hpp), and its time recorded in the game folder so
// that no older copy is taken again. Without keys nothing is asked for, and
// peers that sign nothing work as before.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "documents/signatures.hpp"
#include "network/http_client.hpp"
#include "runtime/stop_condition.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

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
    const runtime::StopCondition& stop, documents::SignedDocument kind = documents::SignedDocument::Other);

}  // namespace qor::updater

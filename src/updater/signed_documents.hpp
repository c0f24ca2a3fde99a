#pragma once

// The publisher's signatures over the update service's documents and the
// client manifest: each lies at its document's address with ".minisig"
// appended, its trusted comment names the document ("file:" and the last
// segment of its address) and when it was signed ("timestamp:"). Without
// keys nothing is asked for, and peers that sign nothing work as before.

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

// With signing on, an archive is bound to its signed document by its
// SHA-256 alone: one without it (`label` names it) is refused.
std::optional<failure::SignatureRefused> missing_signed_digest(std::string_view label,
                                                               const std::optional<std::string>& sha256,
                                                               const PublisherTrust& trust);

// Checks `body`, fetched from `url`, against its signature and the newest
// signature time already accepted for it; accepting it records its time.
std::expected<void, failure::SignatureRefused> check_document_signature(const network::HttpClient& client,
                                                                        const std::string& url, std::string_view body,
                                                                        const PublisherTrust& trust,
                                                                        const runtime::StopCondition& stop);

}  // namespace qor::updater

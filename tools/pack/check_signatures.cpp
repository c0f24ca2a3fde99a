// qor-pack check: the publisher's signatures over every document launchers
// read, for the addresses the folder is served at, and signed answers that
// no longer say what the documents say.
#include <fmt/format.h>

#include "documents/signatures.hpp"
#include "documents/update_service.hpp"
#include "fs/atomic_write.hpp"
#include "publication/service_documents.hpp"
#include "publish_check.hpp"
#include "publish_documents.hpp"

namespace qor::pack {
namespace {

// Both limits are passed to fs::read_file: a .minisig holds at most 4096 bytes, and a signed
// document at most 64 MiB.
constexpr std::uint64_t kMaxSignatureBytes = 4096;
constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;
// A version record this close to its end is worth signing again now.
constexpr std::uint64_t kExpiryWarningSeconds = 7 * 24 * 60 * 60;

// Turns a signature refusal into the text printed after the document's address; each reason gets a
// fixed wording, with the refusal's detail added where it carries one.
std::string refusal_text(const documents::SignatureRefused& refusal) {
    using Reason = documents::SignatureRefused::Reason;
    switch (refusal.reason) {
        case Reason::Missing: return "no signature beside it";
        case Reason::Invalid: return fmt::format("not a signature of this document ({}): sign again", refusal.detail);
        case Reason::UnknownKey: return "signed by another key";
        case Reason::OtherDocument: return fmt::format("signed for another document or address ({})", refusal.detail);
        case Reason::Replayed: return "older than a signature already accepted";
        case Reason::NoDigest: return "a patch without its SHA-256";
        case Reason::Incomplete: return fmt::format("incomplete ({})", refusal.detail);
        case Reason::Unbound: return fmt::format("signed without {}: sign again", refusal.detail);
        case Reason::Expired: return fmt::format("expired on {} (UTC): sign again", refusal.detail);
        case Reason::FromFuture: return fmt::format("dated {} (UTC), ahead of this clock", refusal.detail);
    }
    // Reached only for a reason value outside the listed cases; the bare detail is then shown.
    return refusal.detail;
}

struct SignedDocument {
    std::string subject;                   // the file in the folder
    std::optional<std::string> body;       // as served; nothing when there is none
    std::filesystem::path signature_file;  // its ".minisig"
    std::string url;                       // where launchers ask for it
    documents::SignedDocument kind = documents::SignedDocument::Other;
};

// Appends to the full name, so update/version.json gives update/version.json.minisig instead of
// losing its extension.
std::filesystem::path with_minisig(std::filesystem::path file) {
    file += ".minisig";
    return file;
}

void check_one(const CheckInput& input, const SignedDocument& document, Findings& findings) {
    // A document that is not served has nothing to verify, and the other checks report it as
    // missing.
    if (!document.body) return;
    const auto signature = fs::read_file(document.signature_file, kMaxSignatureBytes);
    if (!signature) {
        findings.refused(document.subject, "not signed: launchers with a publisher key refuse it (qor-pack sign)");
        return;
    }
    // Verification is bound to the launcher's URL, the given keys, the check's time and the
    // document's kind; on success it yields the signed fields, among them an optional expiry.
    const auto fields =
        documents::check_signed(*document.body, *signature, {document.url, input.keys, input.now, document.kind});
    if (!fields) {
        findings.refused(document.subject, fmt::format("signature refused at {}: {}", document.url, refusal_text(fields.error())));
        return;
    }
    // Example: checked at 1,000,000 seconds, an expiry at 1,500,000 lies before 1,604,800 (seven
    // days ahead), so it warns; an expiry at 1,700,000 does not.
    if (fields->expires && *fields->expires < input.now + kExpiryWarningSeconds) {
        findings.warning(document.subject, "expires within a week: sign again soon");
    }
}

// The documents launchers read, each at its address.
std::vector<SignedDocument> signed_documents(const CheckInput& input) {
    const auto& root = input.folder.root();
    // Launchers ask the update service under <base>/api/v1/client/: version for the record,
    // version/<v> for each patch list, and integrity.
    const std::string service = documents::update_service_base(input.addresses.update_url) + "/api/v1/client/";
    std::vector<SignedDocument> documents;
    // Each answer's signature lies beside its signed copy, where qor-pack sign puts it.
    const auto add = [&](std::string subject, std::string_view signed_copy, std::optional<ServedAnswer> answer,
                         std::string url, documents::SignedDocument kind) {
        // An answer that is not served leaves the body empty, and check_one then skips that
        // document.
        documents.push_back({std::move(subject), answer ? std::optional(std::move(answer->body)) : std::nullopt,
                             with_minisig(root / signed_copy), std::move(url), kind});
    };
    add("update/version.json", publication::kSignedVersionRecord, served_version_record(input), service + "version",
        documents::SignedDocument::VersionRecord);
    // There is one patch list per version a client may hold, namely the base and every patch's
    // version, and each list is signed separately.
    if (auto published = read_published_versions(input.folder); published && published->chain) {
        std::vector<std::string> versions = {published->chain->base};
        for (const auto& patch : published->chain->patches) versions.push_back(patch.version);
        for (const auto& version : versions) {
            add(fmt::format("update/chain.json (the patches after {})", version), publication::signed_patch_list(version),
                served_patch_list(input, version), service + "version/" + version, documents::SignedDocument::Other);
        }
    }
    add("update/integrity.json", publication::kSignedIntegrity, served_integrity(input), service + "integrity",
        documents::SignedDocument::Other);
    auto manifest = fs::read_file(input.folder.manifest_file(), kMaxDocumentBytes);
    std::error_code ec;
    // A manifest that does not exist gives no body, just like an unreadable one, so check_one
    // skips it and check_client_manifest reports it.
    if (!std::filesystem::exists(input.folder.manifest_file(), ec)) manifest = std::unexpected(std::string());
    // The manifest's address comes from the content address, not from the update service.
    documents.push_back({"client/manifest.json", manifest ? std::optional(std::move(*manifest)) : std::nullopt,
                         with_minisig(input.folder.manifest_file()),
                         publication::absolute_url(input.addresses.content_url, "client/manifest.json"),
                         documents::SignedDocument::Other});
    return documents;
}

// A signed answer the documents have moved on from: launchers are served
// the old one until the folder is signed again.
void check_stale(const CheckInput& input, std::string_view subject, const std::optional<ServedAnswer>& answer,
                 const std::optional<std::string>& rendered, Findings& findings) {
    // Only answers served from a signed copy can go stale, and without a content address nothing
    // is compared.
    if (!answer || !answer->signed_copy || input.addresses.content_url.empty()) return;
    // A document that can no longer be rendered also counts as different.
    if (!rendered || *rendered != answer->body) {
        findings.warning(std::string(subject), "says other than the documents now do: launchers get the old answer "
                                               "until the folder is signed again");
    }
}

// Any read failure, including a missing file, gives nothing.
std::optional<std::string> read_document(const std::filesystem::path& file) {
    auto text = fs::read_file(file, kMaxDocumentBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

void check_signatures(const CheckInput& input, Findings& findings) {
    // Signed answers left behind by a change made without signing.
    const auto version_text = read_document(input.folder.version_file());
    // The version record is rendered with the content address before the comparison, because the
    // served answer is set against that rendering, not against the file's text.
    check_stale(input, publication::kSignedVersionRecord, served_version_record(input),
                version_text ? std::optional(publication::render_version_record(*version_text, input.addresses.content_url))
                             : std::nullopt,
                findings);
    check_stale(input, publication::kSignedIntegrity, served_integrity(input),
                read_document(input.folder.integrity_file()), findings);
    if (const auto chain_text = read_document(input.folder.chain_file())) {
        // Each version the chain file names gets its own rendered patch list; a render whose
        // status is not 200 counts as no answer.
        for (const auto& version : publication::chain_versions(*chain_text)) {
            const auto rendered = publication::render_patch_list(*chain_text, version, input.addresses.content_url);
            check_stale(input, publication::signed_patch_list(version), served_patch_list(input, version),
                        rendered.status == 200 ? std::optional(rendered.body) : std::nullopt, findings);
        }
    }
    // Staleness is checked with or without keys, but signatures are checked only when a key was
    // given.
    if (input.keys.empty()) return;
    for (const auto& document : signed_documents(input)) check_one(input, document, findings);
}

}  // namespace qor::pack

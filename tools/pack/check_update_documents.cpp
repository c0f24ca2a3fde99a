// qor-pack check: the update service's documents — the newest version, the
// patch chain with every patch, delta and entry index, the core-file list.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "archive/archive_path.hpp"
#include "documents/update_service.hpp"
#include "documents/version_text.hpp"
#include "publish_check.hpp"
#include "publish_documents.hpp"

namespace qor::pack {
namespace {

// These are the subjects that findings are filed under, named after the folder's files.
constexpr std::string_view kVersionDocument = "update/version.json";
constexpr std::string_view kChainDocument = "update/chain.json";
constexpr std::string_view kIntegrityDocument = "update/integrity.json";

// True only for exactly `digits` hex digits in either case; with 32 for an MD5, an empty or
// 31-digit text fails.
bool is_hex_digest(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// Reads the version record as launchers are served it; a missing or unparsable record is refused
// and ends the check.
void check_version_record(const CheckInput& input, Findings& findings) {
    const auto answer = served_version_record(input);
    if (!answer) {
        findings.refused(std::string(kVersionDocument), "missing: launchers cannot ask for the newest version");
        return;
    }
    const auto record = documents::parse_latest_version_info(answer->body);
    if (!record) {
        findings.refused(std::string(kVersionDocument), fmt::format("unreadable: {}", record.error()));
        return;
    }
    // A version text holds only letters, digits and . - _ +; anything else is refused.
    if (!documents::is_valid_version(record->version)) {
        findings.refused(std::string(kVersionDocument),
                         fmt::format("{:?} is not a version text (letters, digits and . - _ +)", record->version));
    }
}

void check_patch_chain(const CheckInput& input, Findings& findings) {
    const std::string subject(kChainDocument);
    // A read error is refused here, which lets check_client_manifest and the signature checks skip
    // that case without a finding.
    auto published = read_published_versions(input.folder);
    if (!published) {
        findings.refused(subject, published.error());
        return;
    }
    if (!published->chain) {
        findings.refused(subject, "missing: launchers with a client cannot ask for their patches");
        return;
    }
    const PatchChain& chain = *published->chain;
    if (!documents::is_valid_version(chain.base)) {
        findings.refused(subject, fmt::format("the base {:?} is not a version text", chain.base));
    }
    // Each patch starts where the one before it ends; a patch that starts
    // elsewhere brings players to files no release had.
    std::string previous = chain.base;
    // Example: with base 1.0 and patches 1.1 from 1.0 and 1.2 from 1.0, the second patch is
    // refused, because the version before it is 1.1.
    for (const auto& patch : chain.patches) {
        if (patch.from != previous) {
            findings.refused(subject, fmt::format("broken chain: {} is a patch from {}, but the version before it is {}",
                                                  patch.version, patch.from, previous));
        }
        // Newness is compared only for a valid version text, so a bad text gets one refusal, not
        // two.
        if (!documents::is_valid_version(patch.version)) {
            findings.refused(subject, fmt::format("{:?} is not a version text", patch.version));
        } else if (documents::compare_versions(patch.version, previous) <= 0) {
            findings.refused(subject, fmt::format("broken chain: {} is not newer than {}", patch.version, previous));
        }
        // previous moves on even after a refusal, so each link is judged against the chain as
        // written and one bad patch is reported only once.
        previous = patch.version;
    }

    // What launchers read: each version's patch list, as served.
    const bool signing = !input.keys.empty() || publication_signed(input.folder);
    std::vector<std::string> versions = {chain.base};
    for (const auto& patch : chain.patches) versions.push_back(patch.version);
    for (const auto& version : versions) {
        if (!documents::is_valid_version(version)) continue;  // reported above
        const auto answer = served_patch_list(input, version);
        // A list that is not served becomes the same kind of error as an unparsable one.
        const auto list = answer ? documents::parse_patch_list(answer->body)
                                 : std::expected<std::vector<documents::PatchItem>, std::string>(
                                       std::unexpected(std::string("not served")));
        if (!list) {
            findings.refused(subject, fmt::format("the patch list after {} is unreadable: {}", version, list.error()));
            continue;
        }
        // An empty list is accepted, but a non-empty one must end at the newest version; for
        // example, in a chain 1.0, 1.1, 1.2 the list after 1.0 must end at 1.2.
        if (!list->empty() && published->newest() && list->back().version != *published->newest()) {
            findings.refused(subject, fmt::format("the patch list after {} ends at {}, not at the newest version {}",
                                                  version, list->back().version, *published->newest()));
        }
    }
    // Every patch once, from the base's list: the archives it names.
    for (const auto& patch : chain.patches) {
        // Findings name the patch by its download URL, or by its version when the URL is empty.
        const std::string where = patch.download_url.empty() ? patch.version : patch.download_url;
        // A missing digest is a refusal when a key was given or publication_signed reports the
        // folder as signed; otherwise it is only a warning.
        if (patch.sha256.empty()) {
            if (signing) findings.refused(where, "no sha256: launchers with a publisher key refuse the patch");
            else findings.warning(where, "no sha256: the download is not checked");
        }
        // A bad patch archive is refused, while a bad delta below is only a warning and is checked
        // without an entry index.
        check_named_archive(input, {patch.download_url, patch.size, patch.sha256, patch.index, true},
                            Finding::Severity::Refused, findings);
        if (patch.delta) {
            check_named_archive(input, {patch.delta->url, patch.delta->size, patch.delta->sha256, std::nullopt, false},
                                Finding::Severity::Warning, findings);
        }
    }
}

void check_core_file_list(const CheckInput& input, Findings& findings) {
    const std::string subject(kIntegrityDocument);
    // A missing core-file list is only a warning, while an unparsable one is refused.
    const auto answer = served_integrity(input);
    if (!answer) {
        findings.warning(subject, "missing: launchers check no core files after updating (qor-pack integrity)");
        return;
    }
    const auto checks = documents::parse_integrity_response(answer->body);
    if (!checks) {
        findings.refused(subject, fmt::format("unreadable: {}", checks.error()));
        return;
    }
    for (const auto& check : *checks) {
        // Only the first problem of an entry is reported, so a path that launchers refuse hides a
        // bad digest.
        if (!archive::safe_archive_path(check.path)) {
            findings.refused(subject, fmt::format("{:?}: a path launchers refuse", check.path));
        } else if (!is_hex_digest(check.md5, 32)) {
            findings.refused(subject, fmt::format("{}: {:?} is not an MD5", check.path, check.md5));
        }
    }
}

}  // namespace qor::pack

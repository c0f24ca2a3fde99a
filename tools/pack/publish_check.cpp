/*
 * Reads a publish folder the way launchers would and collects what they would refuse or only warn
 * about into one Findings list. check_publication runs every DocumentCheck of kDocumentChecks in
 * table order against the same CheckInput, so the findings come out in that order. The checks
 * share the helpers here: local_file turns a document's address into a file under the folder, the
 * served_* functions give the update service's answer from a signed copy or a rendering of the
 * document, and check_named_archive checks one archive and, through check_index, its entry index.
 * Each of these two stops at its first fault, so an archive gets at most one finding from it.
 */
#include "publish_check.hpp"

#include <fmt/format.h>

#include "archive/archive_path.hpp"
#include "crypto/digest.hpp"
#include "documents/entry_index.hpp"
#include "file_digest.hpp"
#include "fs/atomic_write.hpp"
#include "publication/service_documents.hpp"
#include "published_archive.hpp"
#include "strings/utf8.hpp"

namespace qor::pack {
namespace {

// Signatures last: they cover what the checks before them read.
constexpr DocumentCheck kDocumentChecks[] = {
    check_version_record, check_patch_chain, check_core_file_list, check_client_manifest, check_signatures,
};

// 64 << 20 is 67,108,864 bytes (64 MiB), the default cap read_if_there passes to fs::read_file for
// served answers.
constexpr std::uint64_t kMaxAnswerBytes = 64ull << 20;

// A path that is not a regular file, including one whose status cannot be read (ec is swallowed),
// and a read that fs::read_file reports as failed both give nothing, so callers cannot tell
// missing from unreadable.
std::optional<std::string> read_if_there(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxAnswerBytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto text = fs::read_file(path, max_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The signed copy under the folder root wins and is returned with its path. Only without it is the
// document read and handed to render, and a render that gives nothing makes the whole answer
// nothing, with signed_copy left empty.
template <typename Render>
std::optional<ServedAnswer> served(const CheckInput& input, std::string_view signed_copy,
                                   const std::filesystem::path& document, Render render) {
    const auto copy = input.folder.root() / signed_copy;
    if (auto body = read_if_there(copy)) return ServedAnswer{std::move(*body), copy};
    auto text = read_if_there(document);
    if (!text) return std::nullopt;
    auto body = render(*text);
    if (!body) return std::nullopt;
    return ServedAnswer{std::move(*body), std::nullopt};
}

// Hex digests compare without regard to letter case, so "AB12" and "ab12" count as the same.
bool same_digest(std::string_view a, std::string_view b) {
    return strings::to_lower_ascii(a) == strings::to_lower_ascii(b);
}

// Each reason gets its own sentence with the detail. The return after the switch covers a reason
// value outside the named enumerators.
std::string index_refusal_text(const documents::IndexRefused& refusal) {
    using Reason = documents::IndexRefused::Reason;
    switch (refusal.reason) {
        case Reason::Unreadable: return fmt::format("not an entry index: {}", refusal.detail);
        case Reason::NotTheNamedIndex: return fmt::format("not the index its document names (indexSha256 {})", refusal.detail);
        case Reason::OtherArchive: return fmt::format("the index of another archive ({})", refusal.detail);
        case Reason::OtherDirectory: return fmt::format("does not match the archive's directory: {}", refusal.detail);
    }
    return refusal.detail;
}

// Only indexed archives are checked. A missing index reference is only a warning because a repair
// can still fetch the whole archive, while an index that is named but absent, does not bind to the
// index SHA-256, archive SHA-256, size and directory tail, or whose digests disagree with the
// content is a refusal.
void check_index(const CheckInput& input, const NamedArchive& archive, std::string_view directory_tail,
                 const std::filesystem::path& archive_file, const archive::ZipDirectory& directory, Findings& findings) {
    if (!archive.indexed) return;
    if (!archive.index) {
        findings.warning(archive.address, "no entry index: a repair fetches the whole archive (qor-pack index)");
        return;
    }
    const std::string& address = archive.index->url;
    const auto file = local_file(input, address);
    const auto body = file ? read_if_there(*file, documents::kMaxEntryIndexBytes) : std::nullopt;
    if (!body) {
        findings.refused(address, fmt::format("the entry index of {} is missing: a repair refuses the archive", archive.address));
        return;
    }
    auto bound = documents::bind_entry_index(*body, {archive.index->sha256, archive.sha256, archive.size}, directory_tail);
    if (!bound) {
        findings.refused(address, index_refusal_text(bound.error()) + ": a repair refuses the archive");
        return;
    }
    // Digests are compared by position: entry i of the archive against entry i of the bound index.
    // The first mismatch gives the only refusal.
    auto digests = entry_sha256s(archive_file, directory);
    if (!digests) return;  // the archive's own fault, reported with it
    for (std::size_t i = 0; i < digests->size(); ++i) {
        if ((*digests)[i] != bound->index.entries[i].sha256) {
            findings.refused(address, fmt::format("{}: not the SHA-256 of its content: a repair refuses it",
                                                  bound->index.entries[i].name));
            return;
        }
    }
}

}  // namespace

std::span<const DocumentCheck> document_checks() { return kDocumentChecks; }

// Each check gets the same input and appends to one Findings, so a later check sees nothing of an
// earlier one's results.
std::vector<Finding> check_publication(const CheckInput& input) {
    Findings findings;
    for (const auto& check : document_checks()) check(input, findings);
    return findings.list();
}

std::optional<std::filesystem::path> local_file(const CheckInput& input, std::string_view address) {
    std::string_view relative = address;
    if (address.find("://") != std::string_view::npos) {
        std::string_view content = input.addresses.content_url;
        while (content.ends_with('/')) content.remove_suffix(1);
        if (content.empty() || !address.starts_with(content) || address.substr(content.size(), 1) != "/") {
            return std::nullopt;
        }
        relative = address.substr(content.size());
    }
    // The query and fragment are cut off before the name is checked, and leading slashes are
    // dropped so the name is relative.
    relative = relative.substr(0, relative.find_first_of("?#"));
    while (relative.starts_with('/')) relative.remove_prefix(1);
    // safe_archive_path turns down names that climb out of the folder, so such an address gives
    // nothing, not a path outside the root.
    auto path = archive::safe_archive_path(relative);
    if (!path) return std::nullopt;
    return input.folder.root() / *path;
}

std::optional<ServedAnswer> served_version_record(const CheckInput& input) {
    return served(input, publication::kSignedVersionRecord, input.folder.version_file(), [&](const std::string& text) {
        return std::optional(publication::render_version_record(text, input.addresses.content_url));
    });
}

// Any status other than 200 from the renderer counts as no answer.
std::optional<ServedAnswer> served_patch_list(const CheckInput& input, std::string_view version) {
    return served(input, publication::signed_patch_list(version), input.folder.chain_file(),
                  [&](const std::string& text) -> std::optional<std::string> {
                      auto answer = publication::render_patch_list(text, version, input.addresses.content_url);
                      if (answer.status != 200) return std::nullopt;
                      return std::move(answer.body);
                  });
}

// Without a signed copy, the integrity document is served as its text unchanged.
std::optional<ServedAnswer> served_integrity(const CheckInput& input) {
    return served(input, publication::kSignedIntegrity, input.folder.integrity_file(),
                  [](const std::string& text) { return std::optional(text); });
}

// The order is: in the folder, a regular file, the stated size, readable as an archive, the stated
// SHA-256, entry kinds and names, then the index. `fault` sets the severity of the archive's own
// faults, but an address outside the folder is always only a warning. The size check runs only
// when the document gives a size and file_size succeeded.
void check_named_archive(const CheckInput& input, const NamedArchive& archive, Finding::Severity fault,
                         Findings& findings) {
    const auto report = [&](std::string text) {
        if (fault == Finding::Severity::Refused) findings.refused(archive.address, std::move(text));
        else findings.warning(archive.address, std::move(text));
    };
    const auto file = local_file(input, archive.address);
    if (!file) {
        findings.warning(archive.address, "not in this publish folder: not checked");
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec)) {
        report("missing");
        return;
    }
    const auto size = std::filesystem::file_size(*file, ec);
    if (!ec && archive.size && *archive.size != size) {
        report(fmt::format("{} bytes, its document says {}", size, *archive.size));
        return;
    }
    auto published = read_published_archive(*file);
    if (!published) {
        report(fmt::format("not an archive a launcher reads: {}", published.error()));
        return;
    }
    if (!archive.sha256.empty()) {
        auto sha256 = file_sha256_hex(*file);
        if (!sha256) {
            report(sha256.error());
            return;
        }
        if (!same_digest(*sha256, archive.sha256)) {
            report("its SHA-256 is not the one its document gives: changed after publishing");
            return;
        }
    }
    // Symbolic links are refused whatever they point at. Names are checked only for entries that
    // are not folders.
    for (const auto& entry : published->directory.entries) {
        if (entry.is_symbolic_link()) {
            report(fmt::format("{}: a symbolic link, which launchers refuse to unpack", entry.name));
            return;
        }
        if (!entry.is_folder() && !archive::safe_archive_path(entry.name)) {
            report(fmt::format("{:?}: a name launchers refuse to unpack", entry.name));
            return;
        }
    }
    check_index(input, archive, published->directory_tail, *file, published->directory, findings);
}

// It is enough that update/signed exists or that the manifest has a ".minisig" beside it. An error
// from exists counts as not there.
bool publication_signed(const PublishFolder& folder) {
    std::filesystem::path manifest_signature = folder.manifest_file();
    manifest_signature += ".minisig";
    std::error_code ec;
    return std::filesystem::exists(folder.root() / "update" / "signed", ec) || std::filesystem::exists(manifest_signature, ec);
}

}  // namespace qor::pack

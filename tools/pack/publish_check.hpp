#pragma once

// qor-pack check: a publish folder read with the launcher's own readers
// before it goes out. Each kind of document has a check of its own; they
// run in the order of document_checks(), and each says what a launcher
// would refuse and what would only cost players (a warning).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "crypto/minisign.hpp"
#include "documents/version_info.hpp"
#include "publish_folder.hpp"

namespace qor::pack {

struct Finding {
    enum class Severity { Refused, Warning };
    Severity severity = Severity::Refused;
    std::string subject;  // the file or document: "update/chain.json", "patches/1.0.1.zip"
    std::string text;
    bool operator==(const Finding&) const = default;
};

class Findings {
public:
    void refused(std::string subject, std::string text) {
        list_.push_back({Finding::Severity::Refused, std::move(subject), std::move(text)});
    }
    void warning(std::string subject, std::string text) {
        list_.push_back({Finding::Severity::Warning, std::move(subject), std::move(text)});
    }
    const std::vector<Finding>& list() const { return list_; }

private:
    std::vector<Finding> list_;
};

struct CheckInput {
    PublishFolder folder;
    PublicAddresses addresses;                    // either may be empty without keys
    std::vector<crypto::MinisignPublicKey> keys;  // none: signatures are not checked
    std::uint64_t now = 0;                        // seconds since 1970, UTC
};

// The check of one kind of published document and everything it names.
using DocumentCheck = void (*)(const CheckInput& input, Findings& findings);

// The checks, in the order they run and print. A document launchers come to
// read is checked by adding its row.
std::span<const DocumentCheck> document_checks();

std::vector<Finding> check_publication(const CheckInput& input);

// ---- the pieces the checks share ---------------------------------------

// The file under the folder that a document's address names: relative
// addresses, and absolute ones under the content address. Nothing for an
// address elsewhere, or one that climbs out of the folder.
std::optional<std::filesystem::path> local_file(const CheckInput& input, std::string_view address);

// The update service's answer as launchers get it: the signed copy under
// update/signed/ when there is one, else rendered from the document.
// Nothing when neither exists.
struct ServedAnswer {
    std::string body;
    std::optional<std::filesystem::path> signed_copy;  // with its ".minisig" beside it
};
std::optional<ServedAnswer> served_version_record(const CheckInput& input);
std::optional<ServedAnswer> served_patch_list(const CheckInput& input, std::string_view version);
std::optional<ServedAnswer> served_integrity(const CheckInput& input);

// A published archive named by a document: there, of the size and SHA-256
// given, with a directory and entry names the launcher reads, and with the
// entry index it names (when it names one) bound to it. `refusing`: what a
// fault of the archive is (a delta only costs players the patch).
struct NamedArchive {
    std::string address;
    std::optional<std::uint64_t> size;
    std::string sha256;  // empty: none given
    std::optional<documents::EntryIndexRef> index;
    bool indexed = true;  // false: archives that need no index (deltas)
};
void check_named_archive(const CheckInput& input, const NamedArchive& archive, Finding::Severity fault,
                         Findings& findings);

// Whether anything in the folder is signed.
bool publication_signed(const PublishFolder& folder);

// ---- the checks of document_checks() -------------------------------------
void check_version_record(const CheckInput& input, Findings& findings);
void check_patch_chain(const CheckInput& input, Findings& findings);  // with every patch, delta and index
void check_core_file_list(const CheckInput& input, Findings& findings);
void check_client_manifest(const CheckInput& input, Findings& findings);  // with every package and index
void check_signatures(const CheckInput& input, Findings& findings);

}  // namespace qor::pack

// qor-pack check: the client manifest and every package and entry index it
// names.
#include <fmt/format.h>

#include "documents/manifest.hpp"
#include "fs/atomic_write.hpp"
#include "publication/service_documents.hpp"
#include "publish_check.hpp"
#include "publish_documents.hpp"
#include "strings/url.hpp"

namespace qor::pack {
namespace {

constexpr std::string_view kManifestDocument = "client/manifest.json";
// 64 << 20 bytes, that is 64 MiB: the most fs::read_file may take for the manifest before it
// reports an error.
constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

// Where a launcher fetches a package from. Without the content address the
// manifest's own host is not known: paths are taken as relative to the folder.
std::string package_address(const CheckInput& input, const documents::ClientManifest& manifest, std::string_view path) {
    if (input.addresses.content_url.empty()) return std::string(path);
    // The manifest's own URL is the content address joined with client/manifest.json, and package
    // paths are resolved against it together with the manifest's base_url.
    const auto manifest_url =
        strings::Url::parse(publication::absolute_url(input.addresses.content_url, kManifestDocument));
    // A content address that does not parse as a URL falls back to the bare path, the same as when
    // no address was given.
    if (!manifest_url) return std::string(path);
    return documents::package_url(*manifest_url, manifest.base_url, path);
}

}  // namespace

void check_client_manifest(const CheckInput& input, Findings& findings) {
    const std::string subject(kManifestDocument);
    std::error_code ec;
    // A missing manifest is only a warning and ends the check, while an unreadable or unparsable
    // one is a refusal.
    if (!std::filesystem::exists(input.folder.manifest_file(), ec)) {
        findings.warning(subject, "missing: players without a client cannot install one (qor-pack client)");
        return;
    }
    const auto text = fs::read_file(input.folder.manifest_file(), kMaxManifestBytes);
    if (!text) {
        findings.refused(subject, text.error());
        return;
    }
    const auto manifest = documents::parse_client_manifest(*text);
    if (!manifest) {
        findings.refused(subject, fmt::format("unreadable: {}", manifest.error()));
        return;
    }
    // There is no return here: an empty package list is refused, and the version check below still
    // runs.
    if (manifest->packages.empty()) findings.refused(subject, "names no package");
    // Only a readable chain can judge reachability; a failure to read the published versions is
    // not reported here, because check_patch_chain refuses that case.
    if (auto published = read_published_versions(input.folder); published && published->chain &&
                                                                 !published->chain->reaches(manifest->version)) {
        findings.warning(subject, fmt::format("version {} is not on the patch chain: clients installed from it cannot "
                                              "be patched",
                                              manifest->version));
    }
    for (const auto& package : manifest->packages) {
        // This is a copy, so the index URL can be rewritten to the address launchers fetch without
        // touching the parsed manifest.
        auto index = package.index;
        if (index) index->url = package_address(input, *manifest, index->url);
        check_named_archive(input, {package_address(input, *manifest, package.path), package.size, package.sha256, index, true},
                            Finding::Severity::Refused, findings);
    }
}

}  // namespace qor::pack

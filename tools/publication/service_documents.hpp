#pragma once

// The update service's answers, rendered from the documents qor-pack writes
// (update/version.json, update/chain.json, update/integrity.json) for the
// address the publication is served at. The reference service answers with
// them, and qor-pack renders the same bytes to sign them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::publication {

// `url` unchanged when it has a scheme, else joined to `base` with one "/".
std::string absolute_url(std::string_view base, std::string_view url);

// GET /api/v1/client/version: version.json with its downloadUrl made
// absolute. A document that is not JSON is answered as it is.
std::string render_version_record(const std::string& version_json, std::string_view public_url);

// GET /api/v1/client/version/{version}: the patches after `version`, each
// with the members the launcher reads, addresses made absolute.
struct PatchListAnswer {
    int status = 200;  // 404: the version is not in the chain; 500: the chain is unreadable
    std::string body;
};
PatchListAnswer render_patch_list(const std::string& chain_json, std::string_view version, std::string_view public_url);

// Every version a patch list is asked for: the chain's base and each patch's.
std::vector<std::string> chain_versions(const std::string& chain_json);

// Where a signed publication keeps the answers exactly as served, under the
// publish folder; each with its ".minisig" beside it.
inline constexpr std::string_view kSignedVersionRecord = "update/signed/version.json";
inline constexpr std::string_view kSignedIntegrity = "update/signed/integrity.json";
std::string signed_patch_list(std::string_view version);  // "update/signed/chain/<version>.json"

}  // namespace qor::publication

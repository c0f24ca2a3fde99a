#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "documents/version_info.hpp"
#include "publish_folder.hpp"

namespace qor::pack {

// One step of update/chain.json: a patch from one version to the next.
struct ChainPatch {
    std::string from, version, download_url, description;
    bool force_update = false;
    std::string sha256;
    std::optional<std::uint64_t> size;  // of the archive; older chains lack it
    std::optional<documents::DeltaOffer> delta;  // the delta archive beside it (patch --delta)
};

// update/chain.json: the version full clients start at, then every patch.
struct PatchChain {
    std::string base;
    std::vector<ChainPatch> patches;

    std::string newest() const { return patches.empty() ? base : patches.back().version; }
    bool reaches(std::string_view version) const;  // the base or a patch's version
};

// What update/version.json and update/chain.json say together.
struct PublishedVersions {
    std::optional<documents::LatestVersionInfo> latest;
    std::optional<PatchChain> chain;

    // The version players are brought to: version.json's, else the chain's.
    std::optional<std::string> newest() const;
};

// A missing file is nothing published; a damaged one, or a version.json that
// disagrees with the end of the chain, is an error (it is not overwritten).
std::expected<PublishedVersions, std::string> read_published_versions(const PublishFolder& folder);

// One entry of update/integrity.json.
struct CoreFileCheck {
    std::string path, md5;
};

// One package of client/manifest.json.
struct ManifestPackage {
    std::string id, category, path;
    std::uint64_t size = 0, extracted_size = 0, file_count = 0;
    std::string sha256;
};

struct ClientManifest {
    std::string version, base_url;
    std::uint64_t total_download_size = 0, total_extracted_size = 0;
    std::vector<ManifestPackage> packages;
};

// The patterns kept by `qor-pack integrity`; nothing when none were kept.
std::expected<std::optional<std::vector<std::string>>, std::string> read_core_patterns(const PublishFolder& folder);

// Each writer creates the folders it needs and replaces its file in one step.
// The JSON is indented by two spaces, members in a fixed order, with a final
// line break.
std::expected<void, std::string> write_latest_version(const PublishFolder& folder,
                                                      const documents::LatestVersionInfo& latest);
std::expected<void, std::string> write_patch_chain(const PublishFolder& folder, const PatchChain& chain);
std::expected<void, std::string> write_integrity(const PublishFolder& folder, const std::vector<CoreFileCheck>& checks);
std::expected<void, std::string> write_core_patterns(const PublishFolder& folder, const std::vector<std::string>& patterns);
std::expected<void, std::string> write_client_manifest(const PublishFolder& folder, const ClientManifest& manifest);

}  // namespace qor::pack

#pragma once

// The full client as the content network publishes it: a manifest of ZIP
// packages with their sizes and SHA-256 digests.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "strings/url.hpp"

namespace qor::documents {

struct ManifestPackage {
    std::string id;        // names the partial file and the install state entry
    std::string category;  // accepted, not used
    std::string path;      // relative to the base address
    std::uint64_t size = 0;
    std::uint64_t extracted_size = 0;  // accepted, not used
    std::uint64_t file_count = 0;      // accepted, not used
    std::string sha256;                // hexadecimal, any letter case

    bool operator==(const ManifestPackage&) const = default;
};

struct ClientManifest {
    std::string version;
    std::string base_url;  // empty: the manifest address's origin
    std::uint64_t total_download_size = 0;
    std::uint64_t total_extracted_size = 0;
    std::vector<std::string> preferred_hosts;
    std::vector<std::string> preferred_ips;
    std::vector<ManifestPackage> packages;

    bool operator==(const ClientManifest&) const = default;
};

// One JSON object followed only by white space; `version` and, in each
// package, `id`, `path`, `size` and `sha256` are required; members of other
// names are ignored; a wrong type spoils the document.
std::expected<ClientManifest, std::string> parse_client_manifest(std::string_view body);

// The address of a package: `base_url` trimmed without trailing "/" (or, when
// empty, the manifest address's origin, its port kept unless it is the
// scheme's default), "/", and `path` without leading "/".
std::string package_url(const strings::Url& manifest_url, std::string_view base_url, std::string_view path);

// `total_download_size`, or the sum of the package sizes when that is 0.
std::uint64_t total_bytes(const ClientManifest& manifest);

}  // namespace qor::documents

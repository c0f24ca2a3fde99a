/*
 * Parses the client manifest JSON into ClientManifest, reading each member through one
 * type-dispatching helper. Optional members that are absent keep their defaults, and any member of
 * the wrong type fails the whole document. package_url and total_bytes derive package addresses
 * and the download total from a parsed manifest.
 */
#include "documents/manifest.hpp"

#include <nlohmann/json.hpp>

#include "strings/utf8.hpp"

namespace qor::documents {
namespace {

using Json = nlohmann::json;

// T selects the check: std::string, std::uint64_t, or otherwise a list of strings appended to out.
// An absent optional member leaves out untouched.
template <typename T>
std::expected<void, std::string> take(const Json& object, const char* key, bool required, T& out) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) return std::unexpected(std::string("missing `") + key + "`");
        return {};
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return std::unexpected(std::string("`") + key + "` is not a string");
        out = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (!it->is_number_unsigned()) return std::unexpected(std::string("`") + key + "` is not an unsigned integer");
        out = it->template get<std::uint64_t>();
    } else {
        if (!it->is_array()) return std::unexpected(std::string("`") + key + "` is not an array");
        for (const auto& element : *it) {
            if (!element.is_string()) return std::unexpected(std::string("`") + key + "` holds a non-string");
            // Strings are appended one by one, so a non-string later in the list fails after
            // earlier elements were already pushed; the failed parse discards them.
            out.push_back(element.template get<std::string>());
        }
    }
    return {};
}

// Returns take's error from the enclosing function, so it only fits functions returning
// std::expected with a std::string error.
#define QOR_TAKE(object, key, required, field)                              \
    if (auto taken = take(object, key, required, field); !taken) return std::unexpected(taken.error())

std::expected<ManifestPackage, std::string> parse_package(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("a package is not an object"));
    ManifestPackage p;
    // Members are checked in this order, which decides which error is reported when several are
    // wrong.
    QOR_TAKE(object, "id", true, p.id);
    QOR_TAKE(object, "category", false, p.category);
    QOR_TAKE(object, "path", true, p.path);
    QOR_TAKE(object, "size", true, p.size);
    QOR_TAKE(object, "extracted_size", false, p.extracted_size);
    QOR_TAKE(object, "file_count", false, p.file_count);
    QOR_TAKE(object, "sha256", true, p.sha256);
    return p;
}

}  // namespace

std::expected<ClientManifest, std::string> parse_client_manifest(std::string_view body) {
    // Exceptions are off, so malformed JSON becomes a discarded value rather than a throw.
    const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("not one JSON object"));
    ClientManifest m;
    QOR_TAKE(doc, "version", true, m.version);
    QOR_TAKE(doc, "base_url", false, m.base_url);
    QOR_TAKE(doc, "total_download_size", false, m.total_download_size);
    QOR_TAKE(doc, "total_extracted_size", false, m.total_extracted_size);
    QOR_TAKE(doc, "preferred_hosts", false, m.preferred_hosts);
    QOR_TAKE(doc, "preferred_ips", false, m.preferred_ips);
    // An absent "packages" leaves the list empty; one bad package fails the whole manifest.
    if (const auto packages = doc.find("packages"); packages != doc.end()) {
        if (!packages->is_array()) return std::unexpected(std::string("`packages` is not an array"));
        for (const auto& element : *packages) {
            auto package = parse_package(element);
            if (!package) return std::unexpected(package.error());
            m.packages.push_back(std::move(*package));
        }
    }
    return m;
}

#undef QOR_TAKE

std::string package_url(const strings::Url& manifest_url, std::string_view base_url, std::string_view path) {
    // A base_url of only white space trims to empty and falls back to the manifest's origin.
    const std::string_view base = strings::trim_unicode_space(base_url);
    return strings::join_url(base.empty() ? manifest_url.origin() : base, path);
}

std::uint64_t total_bytes(const ClientManifest& manifest) {
    // A nonzero declared total wins even if it differs from the packages' sum; with total 0 and
    // sizes 10 and 20, the result is 30.
    if (manifest.total_download_size != 0) return manifest.total_download_size;
    std::uint64_t sum = 0;
    for (const auto& p : manifest.packages) sum += p.size;
    return sum;
}

}  // namespace qor::documents

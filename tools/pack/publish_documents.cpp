/*
 * Reads and writes the documents of a publish folder. read_published_versions parses version.json
 * and chain.json into PublishedVersions: an absent file is taken as nothing published, and a
 * version.json naming a version other than the chain's last is an error. read_core_patterns reads
 * the kept pattern list one line at a time. All writers go through write_json or write_document,
 * which create the parent folders and replace the file atomically; ordered_json keeps members in
 * the order they are inserted. Required strings are enforced, while optional numbers and the delta
 * offer are dropped when absent or of the wrong type.
 */
#include "publish_documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fs/atomic_write.hpp"
#include "strings/utf8.hpp"

namespace qor::pack {
namespace {

// A publish folder's documents stay far below this; a bigger one is not ours.
constexpr std::uint64_t kMaxDocumentBytes = 256 * 1024 * 1024;

using Json = nlohmann::ordered_json;

// The parent folders are created first because the atomic write needs its folder to exist. A
// failure is reported with the folder it concerns, and a failed write with the file.
std::expected<void, std::string> write_document(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", fs::display(path.parent_path()), fs::io_error_text(ec)));
    if (auto written = fs::write_file_atomically(path, text); !written) {
        return std::unexpected(fmt::format("{}: {}", fs::display(path), written.error()));
    }
    return {};
}

// The two-space indent and final newline give every JSON document the same layout.
std::expected<void, std::string> write_json(const std::filesystem::path& path, const Json& document) {
    return write_document(path, document.dump(2) + "\n");
}

// The parsed file, nothing when it does not exist, or why it cannot be used.
std::expected<std::optional<Json>, std::string> read_json(const std::filesystem::path& path) {
    // Only a clean "does not exist" gives nothing. When existence cannot be decided (ec set), the
    // read goes ahead and reports its own error.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
    auto text = fs::read_file(path, kMaxDocumentBytes);
    if (!text) return std::unexpected(fmt::format("{}: {}", fs::display(path), text.error()));
    // Parsing without exceptions gives a discarded value on bad JSON, and valid JSON that is an
    // array or scalar is refused the same way.
    Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected(fmt::format("{}: not a JSON object", fs::display(path)));
    }
    return document;
}

// An absent optional member becomes an empty string, so absent and empty cannot be told apart. A
// present member that is not a string is an error even when optional.
std::expected<std::string, std::string> string_member(const Json& object, std::string_view key,
                                                      const std::filesystem::path& file, bool required) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!required) return std::string();
        return std::unexpected(fmt::format("{}: \"{}\" is missing", fs::display(file), key));
    }
    if (!it->is_string()) return std::unexpected(fmt::format("{}: \"{}\" is not a string", fs::display(file), key));
    return it->get<std::string>();
}

// true, or a non-zero integer, means forced: 1 gives true, while 0, 2.0 and "true" give false.
bool force_flag(const Json& object) {
    const auto it = object.find("forceUpdate");
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_number_integer() && it->get<std::int64_t>() != 0;
}

// All three members are optional, so {} yields an empty version. newest() and the consistency
// check in read_published_versions both skip an empty version.
std::expected<documents::LatestVersionInfo, std::string> latest_from_json(const Json& document,
                                                                        const std::filesystem::path& file) {
    documents::LatestVersionInfo latest;
    for (auto [key, field] : {std::pair{"version", &latest.version}, std::pair{"downloadUrl", &latest.download_url},
                              std::pair{"description", &latest.description}}) {
        auto value = string_member(document, key, file, false);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    latest.force_update = force_flag(document);
    return latest;
}

// "base" is required. Without "patches" the chain is only the base, so newest() returns the base.
std::expected<PatchChain, std::string> chain_from_json(const Json& document, const std::filesystem::path& file) {
    PatchChain chain;
    auto base = string_member(document, "base", file, true);
    if (!base) return std::unexpected(base.error());
    chain.base = std::move(*base);
    const auto patches = document.find("patches");
    if (patches == document.end()) return chain;
    if (!patches->is_array()) return std::unexpected(fmt::format("{}: \"patches\" is not a list", fs::display(file)));
    for (const Json& item : *patches) {
        if (!item.is_object()) return std::unexpected(fmt::format("{}: a patch is not an object", fs::display(file)));
        ChainPatch patch;
        for (auto [key, field] : {std::pair{"from", &patch.from}, std::pair{"version", &patch.version},
                                  std::pair{"downloadUrl", &patch.download_url},
                                  std::pair{"description", &patch.description}, std::pair{"sha256", &patch.sha256}}) {
            // Each patch member is required except "description".
            auto value = string_member(item, key, file, std::string_view(key) != "description");
            if (!value) return std::unexpected(value.error());
            *field = std::move(*value);
        }
        patch.force_update = force_flag(item);
        // "size" is kept only as an unsigned integer. A negative number or a string is dropped
        // silently.
        if (const auto size = item.find("size"); size != item.end() && size->is_number_unsigned()) {
            patch.size = size->get<std::uint64_t>();
        }
        const auto delta_url = item.find("deltaUrl");
        const auto delta_sha256 = item.find("deltaSha256");
        // A delta is offered only when both "deltaUrl" and "deltaSha256" are strings, and its size
        // only when "deltaSize" is unsigned.
        if (delta_url != item.end() && delta_url->is_string() && delta_sha256 != item.end() && delta_sha256->is_string()) {
            patch.delta = documents::DeltaOffer{delta_url->get<std::string>(), std::nullopt, delta_sha256->get<std::string>()};
            if (const auto size = item.find("deltaSize"); size != item.end() && size->is_number_unsigned()) {
                patch.delta->size = size->get<std::uint64_t>();
            }
        }
        chain.patches.push_back(std::move(patch));
    }
    return chain;
}

}  // namespace

bool PatchChain::reaches(std::string_view version) const {
    return base == version ||
           std::ranges::any_of(patches, [&](const ChainPatch& patch) { return patch.version == version; });
}

// A non-empty version in version.json wins over the chain's end. An empty one falls through to the
// chain.
std::optional<std::string> PublishedVersions::newest() const {
    if (latest && !latest->version.empty()) return latest->version;
    if (chain && !chain->newest().empty()) return chain->newest();
    return std::nullopt;
}

std::expected<PublishedVersions, std::string> read_published_versions(const PublishFolder& folder) {
    PublishedVersions published;
    auto version_document = read_json(folder.version_file());
    if (!version_document) return std::unexpected(version_document.error());
    if (*version_document) {
        auto latest = latest_from_json(**version_document, folder.version_file());
        if (!latest) return std::unexpected(latest.error());
        published.latest = std::move(*latest);
    }
    auto chain_document = read_json(folder.chain_file());
    if (!chain_document) return std::unexpected(chain_document.error());
    if (*chain_document) {
        auto chain = chain_from_json(**chain_document, folder.chain_file());
        if (!chain) return std::unexpected(chain.error());
        published.chain = std::move(*chain);
    }
    // Example: version.json says "1.2" and the chain ends at "1.1", which is an error. An empty
    // version in version.json skips this check.
    if (published.latest && published.chain && !published.latest->version.empty() &&
        published.latest->version != published.chain->newest()) {
        return std::unexpected(fmt::format("{} names version {} but {} ends at {}; fix the folder by hand first",
                                           fs::display(folder.version_file()), published.latest->version,
                                           fs::display(folder.chain_file()), published.chain->newest()));
    }
    return published;
}

std::expected<std::optional<std::vector<std::string>>, std::string> read_core_patterns(const PublishFolder& folder) {
    const auto path = folder.core_patterns_file();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
    auto text = fs::read_file(path, kMaxDocumentBytes);
    if (!text) return std::unexpected(fmt::format("{}: {}", fs::display(path), text.error()));
    std::vector<std::string> patterns;
    std::size_t start = 0;
    // Lines split on '\n' are trimmed, and blank ones dropped: "a\n\n b \n" gives ["a", "b"]. When
    // no '\n' follows, find's npos is clamped to the size so the last line is still read, and
    // start = end + 1 then ends the loop.
    while (start < text->size()) {
        const auto end = std::min(text->find('\n', start), text->size());
        const auto line = strings::trim_ascii(std::string_view(*text).substr(start, end - start));
        if (!line.empty()) patterns.emplace_back(line);
        start = end + 1;
    }
    return patterns;
}

std::expected<void, std::string> write_latest_version(const PublishFolder& folder,
                                                      const documents::LatestVersionInfo& latest) {
    Json document = {{"version", latest.version},
                     {"downloadUrl", latest.download_url},
                     {"description", latest.description},
                     {"forceUpdate", latest.force_update}};
    return write_json(folder.version_file(), document);
}

// "size", "deltaUrl", "deltaSize" and "deltaSha256" are written only when present, matching what
// chain_from_json accepts back.
std::expected<void, std::string> write_patch_chain(const PublishFolder& folder, const PatchChain& chain) {
    Json patches = Json::array();
    for (const auto& patch : chain.patches) {
        Json item = {{"from", patch.from},
                     {"version", patch.version},
                     {"downloadUrl", patch.download_url},
                     {"description", patch.description},
                     {"forceUpdate", patch.force_update},
                     {"sha256", patch.sha256}};
        if (patch.size) item["size"] = *patch.size;
        if (patch.delta) {
            item["deltaUrl"] = patch.delta->url;
            if (patch.delta->size) item["deltaSize"] = *patch.delta->size;
            item["deltaSha256"] = patch.delta->sha256;
        }
        patches.push_back(std::move(item));
    }
    return write_json(folder.chain_file(), Json{{"base", chain.base}, {"patches", std::move(patches)}});
}

std::expected<void, std::string> write_integrity(const PublishFolder& folder, const std::vector<CoreFileCheck>& checks) {
    Json list = Json::array();
    for (const auto& check : checks) list.push_back({{"path", check.path}, {"md5", check.md5}});
    return write_json(folder.integrity_file(), Json{{"fileChecks", std::move(list)}});
}

// Each pattern ends with a newline. An empty list still writes an empty file, which
// read_core_patterns reads back as an empty list, not as nothing kept.
std::expected<void, std::string> write_core_patterns(const PublishFolder& folder,
                                                     const std::vector<std::string>& patterns) {
    std::string text;
    for (const auto& pattern : patterns) text += pattern + "\n";
    return write_document(folder.core_patterns_file(), text);
}

// The sizes and counts are written as given, and the totals are not recomputed from the packages.
std::expected<void, std::string> write_client_manifest(const PublishFolder& folder, const ClientManifest& manifest) {
    Json packages = Json::array();
    for (const auto& package : manifest.packages) {
        packages.push_back({{"id", package.id},
                            {"category", package.category},
                            {"path", package.path},
                            {"size", package.size},
                            {"extracted_size", package.extracted_size},
                            {"file_count", package.file_count},
                            {"sha256", package.sha256}});
    }
    return write_json(folder.manifest_file(), Json{{"version", manifest.version},
                                                   {"base_url", manifest.base_url},
                                                   {"total_download_size", manifest.total_download_size},
                                                   {"total_extracted_size", manifest.total_extracted_size},
                                                   {"packages", std::move(packages)}});
}

}  // namespace qor::pack

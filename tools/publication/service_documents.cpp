/*
 * Renders the update service's JSON answers from the stored publication documents with nlohmann's
 * ordered_json, so members keep the order they were written in. Every parse is non-throwing:
 * unreadable input becomes a pass-through, an empty list or a 500 answer instead of an exception.
 * Relative addresses are joined to the public address through absolute_url.
 */
#include "publication/service_documents.hpp"

#include <nlohmann/json.hpp>

namespace qor::publication {
namespace {

using Json = nlohmann::ordered_json;

// Members a patch entry carries in the chain reply, in this order.
constexpr const char* kPatchMembers[] = {"version",  "downloadUrl", "description", "forceUpdate", "sha256", "size",
                                         "deltaUrl", "deltaSize",   "deltaSha256", "index",       "indexSha256"};

}  // namespace

std::string absolute_url(std::string_view base, std::string_view url) {
    if (url.empty() || url.find("://") != std::string_view::npos) return std::string(url);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(base) + "/" + std::string(url);
}

std::string render_version_record(const std::string& version_json, std::string_view public_url) {
    Json doc = Json::parse(version_json, nullptr, false);
    if (doc.is_discarded()) return version_json;
    if (doc.is_object() && doc.contains("downloadUrl") && doc["downloadUrl"].is_string()) {
        doc["downloadUrl"] = absolute_url(public_url, doc["downloadUrl"].get<std::string>());
    }
    // dump() writes compact JSON, so the served bytes can differ in spacing from the stored file.
    return doc.dump();
}

PatchListAnswer render_patch_list(const std::string& chain_json, std::string_view version, std::string_view public_url) {
    const Json chain = Json::parse(chain_json, nullptr, false);
    if (chain.is_discarded() || !chain.is_object() || !chain.contains("patches") || !chain["patches"].is_array()) {
        return {500, "patch chain unreadable"};
    }
    const Json& patches = chain["patches"];
    std::optional<std::size_t> start;
    // Asking for the base returns every patch, and asking for a patch returns those after it. With
    // base 1.0.0 and patches 1.0.1 and 1.0.2, "1.0.1" starts at index 1 and gets only 1.0.2, while
    // "1.0.2" gets "[]" with status 200.
    if (chain.contains("base") && chain["base"].is_string() && chain["base"].get<std::string>() == version) start = 0;
    for (std::size_t i = 0; !start && i < patches.size(); ++i) {
        const Json& p = patches[i];
        if (p.is_object() && p.contains("version") && p["version"].is_string() &&
            p["version"].get<std::string>() == version) {
            start = i + 1;
        }
    }
    if (!start) return {404, "unknown version"};

    Json reply = Json::array();
    for (std::size_t i = *start; i < patches.size(); ++i) {
        const Json& p = patches[i];
        if (!p.is_object()) continue;
        Json item = Json::object();
        // Only the listed members are copied, in kPatchMembers order; other members in the chain
        // are dropped.
        for (const char* member : kPatchMembers) {
            if (p.contains(member)) item[member] = p[member];
        }
        for (const char* address : {"downloadUrl", "deltaUrl", "index"}) {
            if (item.contains(address) && item[address].is_string()) {
                item[address] = absolute_url(public_url, item[address].get<std::string>());
            }
        }
        reply.push_back(std::move(item));
    }
    return {200, reply.dump()};
}

std::vector<std::string> chain_versions(const std::string& chain_json) {
    std::vector<std::string> versions;
    const Json chain = Json::parse(chain_json, nullptr, false);
    if (!chain.is_object()) return versions;
    // The base comes first, then each patch version in chain order; duplicates are kept and
    // non-string versions are skipped.
    if (chain.contains("base") && chain["base"].is_string()) versions.push_back(chain["base"].get<std::string>());
    if (chain.contains("patches") && chain["patches"].is_array()) {
        for (const Json& p : chain["patches"]) {
            if (p.is_object() && p.contains("version") && p["version"].is_string()) {
                versions.push_back(p["version"].get<std::string>());
            }
        }
    }
    return versions;
}

std::string signed_patch_list(std::string_view version) {
    return "update/signed/chain/" + std::string(version) + ".json";
}

}  // namespace qor::publication

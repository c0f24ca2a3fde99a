/*
 * Turns the update service's JSON replies into plain records without throwing. parse_document
 * yields one JSON value or an error text. parse_record maps one object onto a PatchItem, both for
 * the newest-version reply and for each element of a patch list. parse_integrity_response collects
 * path and md5 pairs. Every parser stops at the first problem and returns only its description,
 * never a partial result.
 */
#include "documents/update_service.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "strings/utf8.hpp"

namespace qor::documents {
namespace {

using Json = nlohmann::json;

std::expected<Json, std::string> parse_document(std::string_view body) {
    // With exceptions off, malformed input comes back as a discarded value, which is then turned
    // into the error text.
    Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected(std::string("not one JSON value"));
    return doc;
}

// An absent key leaves `out` at its default and succeeds; a present key that is not a string, null
// included, is an error.
std::expected<void, std::string> take_text(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return std::unexpected(std::string("`") + key + "` is not a string");
    out = it->get<std::string>();
    return {};
}

std::expected<PatchItem, std::string> parse_record(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("not an object"));
    PatchItem item;
    // Each JSON name is paired with the member it fills, so the three texts are read in one loop
    // that stops at the first non-string.
    for (const auto& [key, field] : {std::pair{"version", &item.version}, std::pair{"downloadUrl", &item.download_url},
                                     std::pair{"description", &item.description}}) {
        if (auto taken = take_text(object, key, *field); !taken) return std::unexpected(taken.error());
    }
    if (const auto force = object.find("forceUpdate"); force != object.end()) {
        // nlohmann stores non-negative integers as unsigned, so 1 reaches the unsigned branch and
        // gives true, -1 reaches the signed branch and gives true, 9223372036854775808 and 1.0 are
        // refused, and null is refused too.
        if (force->is_boolean()) {
            item.force_update = force->get<bool>();
        } else if (force->is_number_integer() && !force->is_number_unsigned()) {
            item.force_update = force->get<std::int64_t>() != 0;
        } else if (force->is_number_unsigned() &&
                   force->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            item.force_update = force->get<std::uint64_t>() != 0;
        } else {
            return std::unexpected(std::string("`forceUpdate` is neither a boolean nor a 64-bit integer"));
        }
    }
    if (const auto digest = object.find("sha256"); digest != object.end()) {
        // Only the type is checked here; the text is stored as received, whatever its length or
        // letters.
        if (!digest->is_string()) return std::unexpected(std::string("`sha256` is not a string"));
        item.sha256 = digest->get<std::string>();
    }
    // Optional, and read only when it is what a publisher writes: a service
    // using the name for something else is not refused for it.
    if (const auto size = object.find("size"); size != object.end() && size->is_number_unsigned()) {
        // A negative, fractional or textual size is silently passed by and leaves `size` empty.
        item.size = size->get<std::uint64_t>();
    }
    // A delta is an offer: one that is incomplete or of the wrong types is
    // passed by, never a reason to refuse the patch.
    const auto delta_url = object.find("deltaUrl");
    const auto delta_sha256 = object.find("deltaSha256");
    // Both the URL and the digest must be strings, or the offer is dropped; deltaSize is optional
    // and, like size, is taken only as an unsigned integer.
    if (delta_url != object.end() && delta_url->is_string() && delta_sha256 != object.end() && delta_sha256->is_string()) {
        DeltaOffer offer{delta_url->get<std::string>(), std::nullopt, delta_sha256->get<std::string>()};
        if (const auto size = object.find("deltaSize"); size != object.end() && size->is_number_unsigned()) {
            offer.size = size->get<std::uint64_t>();
        }
        // A URL that is empty once trimmed drops the offer; the digest's content is not examined.
        if (!strings::trim_unicode_space(offer.url).empty()) item.delta = std::move(offer);
    }
    return item;
}

}  // namespace

// The reply is one record, so a top-level array or scalar fails with "not an object".
std::expected<LatestVersionInfo, std::string> parse_latest_version_info(std::string_view body) {
    auto doc = parse_document(body);
    if (!doc) return std::unexpected(doc.error());
    return parse_record(*doc);
}

std::expected<std::vector<PatchItem>, std::string> parse_patch_list(std::string_view body) {
    auto doc = parse_document(body);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_array()) return std::unexpected(std::string("not an array"));
    std::vector<PatchItem> items;
    items.reserve(doc->size());
    for (const auto& element : *doc) {
        auto item = parse_record(element);
        // The first bad element ends parsing, and the earlier good ones are discarded with it.
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

std::expected<std::vector<FileCheck>, std::string> parse_integrity_response(std::string_view body) {
    auto doc = parse_document(body);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(std::string("not an object"));
    std::vector<FileCheck> checks;
    const auto list = doc->find("fileChecks");
    // Only an absent key counts as an empty list; "fileChecks": null fails the array test below.
    if (list == doc->end()) return checks;
    if (!list->is_array()) return std::unexpected(std::string("`fileChecks` is not an array"));
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::unexpected(std::string("a file check is not an object"));
        const auto path = entry.find("path");
        const auto md5 = entry.find("md5");
        // Other members of an entry are ignored, and the md5 text is not checked as hexadecimal
        // here.
        if (path == entry.end() || md5 == entry.end() || !path->is_string() || !md5->is_string()) {
            return std::unexpected(std::string("a file check lacks `path` or `md5`"));
        }
        checks.push_back({path->get<std::string>(), md5->get<std::string>()});
    }
    return checks;
}

std::string update_service_base(std::string_view update_api_url) {
    std::string_view base = strings::trim_unicode_space(update_api_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base);
}

}  // namespace qor::documents

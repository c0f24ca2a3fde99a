#pragma once

// The "index" and "indexSha256" members a patch item or a manifest package
// may carry, read the same way in both.

#include <nlohmann/json.hpp>
#include <optional>

#include "documents/version_info.hpp"
#include "strings/utf8.hpp"

namespace qor::documents {

// Both members as texts, the address not blank; anything less is passed by
// (an archive without an index is repaired whole), never a reason to refuse
// the document.
template <typename JsonObject>
std::optional<EntryIndexRef> index_ref(const JsonObject& object) {
    const auto url = object.find("index");
    const auto sha256 = object.find("indexSha256");
    if (url == object.end() || sha256 == object.end() || !url->is_string() || !sha256->is_string()) return std::nullopt;
    EntryIndexRef ref{url->template get<std::string>(), sha256->template get<std::string>()};
    if (strings::trim_unicode_space(ref.url).empty()) return std::nullopt;
    return ref;
}

}  // namespace qor::documents

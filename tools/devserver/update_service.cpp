#include "update_service.hpp"

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "percent_decode.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::update";
constexpr std::string_view kVersionRoute = "/api/v1/client/version";
constexpr std::string_view kIntegrityRoute = "/api/v1/client/integrity";
// The service's documents are small; anything larger is a publishing mistake.
constexpr std::uintmax_t kMaxDocumentBytes = 4 << 20;
// Members a patch entry carries in the chain reply, in this order.
constexpr const char* kPatchMembers[] = {"version", "downloadUrl", "description", "forceUpdate", "sha256", "size"};

using Json = nlohmann::ordered_json;

HttpResponse json_response(std::string body) { return text_response(200, std::move(body), "application/json"); }

}  // namespace

UpdateService::UpdateService(std::filesystem::path root, std::string public_url, WithheldFiles withheld)
    : root_(std::move(root)), public_url_(std::move(public_url)), withheld_(std::move(withheld)) {}

std::optional<std::string> UpdateService::read_document(std::string_view request_path) const {
    auto file = open_published_file(root_, request_path, withheld_);
    if (!file || file->size > kMaxDocumentBytes) return std::nullopt;
    std::string text(file->size, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        auto got = file->file.read_at(have, std::span(text).subspan(have));
        if (!got || *got == 0) return std::nullopt;
        have += *got;
    }
    return text;
}

std::string UpdateService::absolute_url(std::string_view base, std::string_view url) {
    if (url.empty() || url.find("://") != std::string_view::npos) return std::string(url);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(base) + "/" + std::string(url);
}

std::optional<HttpResponse> UpdateService::answer(std::string_view path) const {
    if (path == kVersionRoute) return latest_version();
    if (path == kIntegrityRoute) return integrity();
    if (path.starts_with(kVersionRoute) && path.substr(kVersionRoute.size()).starts_with('/')) {
        const std::string_view segment = path.substr(kVersionRoute.size() + 1);
        const auto version = percent_decode(segment);
        if (!version || version->empty() || segment.find('/') != std::string_view::npos) {
            return text_response(404, "unknown version");
        }
        return patches_after(*version);
    }
    return std::nullopt;
}

HttpResponse UpdateService::latest_version() const {
    auto text = read_document("/update/version.json");
    if (!text) return text_response(404, "no version published");
    Json doc = Json::parse(*text, nullptr, false);
    // A document that is not JSON is passed on as it is: a test realm may
    // want exactly that to see how a client copes.
    if (doc.is_discarded()) {
        log::warn(kLog, "update/version.json is not valid JSON; served unchanged");
        return json_response(std::move(*text));
    }
    if (doc.is_object() && doc.contains("downloadUrl") && doc["downloadUrl"].is_string()) {
        doc["downloadUrl"] = absolute_url(public_url_, doc["downloadUrl"].get<std::string>());
    }
    return json_response(doc.dump());
}

HttpResponse UpdateService::patches_after(std::string_view version) const {
    auto text = read_document("/update/chain.json");
    if (!text) return text_response(404, "no patch chain published");
    const Json chain = Json::parse(*text, nullptr, false);
    if (chain.is_discarded() || !chain.is_object() || !chain.contains("patches") || !chain["patches"].is_array()) {
        log::error(kLog, "update/chain.json is not a patch chain");
        return text_response(500, "patch chain unreadable");
    }
    const Json& patches = chain["patches"];
    std::optional<std::size_t> start;
    if (chain.contains("base") && chain["base"].is_string() && chain["base"].get<std::string>() == version) start = 0;
    for (std::size_t i = 0; !start && i < patches.size(); ++i) {
        const Json& p = patches[i];
        if (p.is_object() && p.contains("version") && p["version"].is_string() &&
            p["version"].get<std::string>() == version) {
            start = i + 1;
        }
    }
    if (!start) return text_response(404, "unknown version");

    Json reply = Json::array();
    for (std::size_t i = *start; i < patches.size(); ++i) {
        const Json& p = patches[i];
        if (!p.is_object()) continue;
        Json item = Json::object();
        for (const char* member : kPatchMembers) {
            if (p.contains(member)) item[member] = p[member];
        }
        if (item.contains("downloadUrl") && item["downloadUrl"].is_string()) {
            item["downloadUrl"] = absolute_url(public_url_, item["downloadUrl"].get<std::string>());
        }
        reply.push_back(std::move(item));
    }
    return json_response(reply.dump());
}

HttpResponse UpdateService::integrity() const {
    auto text = read_document("/update/integrity.json");
    if (!text) return text_response(404, "no file list published");
    return json_response(std::move(*text));
}

}  // namespace qor::devserver

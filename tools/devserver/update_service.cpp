/*
 * Answers the client update routes from documents in the published folder, reading each from disk
 * on every request through open_published_file. answer strips a trailing .minisig, matches the
 * route and hands signed_or the signed file's name plus a renderer. signed_or serves the signed
 * copy when one exists; otherwise the renderer builds the answer from update/version.json,
 * chain.json or integrity.json. Version and patch answers are rendered against public_url_, while
 * integrity is passed through as stored.
 */
#include "update_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "percent_decode.hpp"
#include "publication/service_documents.hpp"

namespace qor::devserver {
namespace {

constexpr std::string_view kLog = "qor_devserver::update";
constexpr std::string_view kVersionRoute = "/api/v1/client/version";
constexpr std::string_view kIntegrityRoute = "/api/v1/client/integrity";
// The service's documents are small; anything larger is a publishing mistake.
constexpr std::uintmax_t kMaxDocumentBytes = 4 << 20;

HttpResponse json_response(std::string body) { return text_response(200, std::move(body), "application/json"); }

// A version names a file of a signed publication: publishers' letters only.
bool names_a_file(std::string_view version) {
    // A leading dot is refused, which rules out "." and ".."; '/' is not in the allowed set, so a
    // decoded version cannot reach another folder.
    return !version.starts_with('.') && std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == '+';
    });
}

}  // namespace

UpdateService::UpdateService(std::filesystem::path root, std::string public_url, WithheldFiles withheld)
    : root_(std::move(root)), public_url_(std::move(public_url)), withheld_(std::move(withheld)) {}

std::optional<std::string> UpdateService::read_document(std::string_view request_path) const {
    auto file = open_published_file(root_, request_path, withheld_);
    // Anything open_published_file refuses, and any document over 4 MiB, yields nullopt, which
    // callers answer with a 404.
    if (!file || file->size > kMaxDocumentBytes) return std::nullopt;
    std::string text(file->size, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        // Reads by offset until the size seen at open is filled; a failed or zero-byte read before
        // then gives no document rather than a short one.
        auto got = file->file.read_at(have, std::span(text).subspan(have));
        if (!got || *got == 0) return std::nullopt;
        have += *got;
    }
    return text;
}

std::string UpdateService::absolute_url(std::string_view base, std::string_view url) {
    return publication::absolute_url(base, url);
}

std::optional<HttpResponse> UpdateService::answer(std::string_view path) const {
    // A signature lies at its document's address with ".minisig" appended.
    constexpr std::string_view kSignature = ".minisig";
    const bool signature = path.ends_with(kSignature);
    // E.g. /api/v1/client/version.minisig becomes the version route with signature set.
    if (signature) path.remove_suffix(kSignature.size());
    if (path == kVersionRoute) return signed_or(publication::kSignedVersionRecord, signature, [&] { return latest_version(); });
    if (path == kIntegrityRoute) return signed_or(publication::kSignedIntegrity, signature, [&] { return integrity(); });
    // Example: /api/v1/client/version/1.2.0%2B3 decodes to "1.2.0+3". The slash check runs on the
    // still-encoded segment, so /version/1.2/x is refused, and an encoded %2F decodes to '/',
    // which names_a_file refuses.
    if (path.starts_with(kVersionRoute) && path.substr(kVersionRoute.size()).starts_with('/')) {
        const std::string_view segment = path.substr(kVersionRoute.size() + 1);
        const auto version = percent_decode(segment);
        if (!version || version->empty() || segment.find('/') != std::string_view::npos ||
            !names_a_file(*version)) {
            return text_response(404, "unknown version");
        }
        return signed_or(publication::signed_patch_list(*version), signature, [&] { return patches_after(*version); });
    }
    // nullopt tells the caller the path is none of these routes.
    return std::nullopt;
}

// A signed publication's answer exactly as it was signed, or its signature;
// without one, the answer rendered from the documents (and no signature).
HttpResponse UpdateService::signed_or(std::string_view signed_file, bool signature,
                                      const std::function<HttpResponse()>& rendered) const {
    // The signed file is looked up like any request path under root_, with ".minisig" added when
    // the signature is wanted.
    const std::string request_path = "/" + std::string(signed_file) + (signature ? ".minisig" : "");
    if (auto text = read_document(request_path)) {
        return signature ? text_response(200, std::move(*text)) : json_response(std::move(*text));
    }
    // A signature is never produced for a rendered answer: without the signed file, the signature
    // route is a 404.
    if (signature) return text_response(404, "not signed");
    return rendered();
}

HttpResponse UpdateService::latest_version() const {
    auto text = read_document("/update/version.json");
    if (!text) return text_response(404, "no version published");
    // A document that is not JSON is passed on as it is: a test realm may
    // want exactly that to see how a client copes.
    if (nlohmann::json::parse(*text, nullptr, false).is_discarded()) {
        log::warn(kLog, "update/version.json is not valid JSON; served unchanged");
    }
    return json_response(publication::render_version_record(*text, public_url_));
}

HttpResponse UpdateService::patches_after(std::string_view version) const {
    auto text = read_document("/update/chain.json");
    if (!text) return text_response(404, "no patch chain published");
    auto answer = publication::render_patch_list(*text, version, public_url_);
    // A 500 from the renderer means the chain document is malformed and is logged; every other
    // non-200 status passes through as plain text.
    if (answer.status == 500) log::error(kLog, "update/chain.json is not a patch chain");
    if (answer.status != 200) return text_response(answer.status, std::move(answer.body));
    return json_response(std::move(answer.body));
}

HttpResponse UpdateService::integrity() const {
    auto text = read_document("/update/integrity.json");
    if (!text) return text_response(404, "no file list published");
    // Served as stored, with no URL rewriting, unlike the version and patch answers.
    return json_response(std::move(*text));
}

}  // namespace qor::devserver

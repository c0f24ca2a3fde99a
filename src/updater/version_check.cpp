// Which version is newest, and which patches lead there from the installed one.
#include "archive/state_files.hpp"
#include "documents/update_service.hpp"
#include "documents/version_text.hpp"
#include "network/http_client.hpp"
#include "strings/utf8.hpp"
#include "updater/client_version.hpp"
#include "updater/jobs.hpp"
#include "updater/service_client.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

std::string trimmed(std::string_view s) { return std::string(strings::trim_unicode_space(s)); }

// A document of the service, or why not: the request's own error, or an
// answer outside 2xx (the status).
struct Fetched {
    std::expected<network::HttpResponse, network::HttpError> response;
    // A 2xx answer whose body broke off, timed out or grew too large.
    bool body_unreadable() const {
        return !response && response.error().head_received() && response.error().status >= 200 &&
               response.error().status < 300;
    }
};

Fetched fetch(const network::HttpClient& client, std::string url, std::stop_token stop) {
    network::HttpRequest request;
    request.url = std::move(url);
    request.max_body_bytes = kMaxServiceDocumentBytes;
    return {client.send(request, stop)};
}

}  // namespace

JobEnd run_version_check(const VersionCheckRequest& request, const ProgressSender&, runtime::TaskRuntime&,
                         std::stop_token stop) {
    const std::string base = documents::update_service_base(request.update_api_url);
    const std::string current = read_client_version(request.game_dir, request.initial_game_version);
    if (base.empty()) return VersionChecked{current, current, "", {}, false};
    auto client = plain_client(request.transfer, {}, request.transfer.timings.update_request_timeout);
    if (!client) return UpdateFailed{failure::UpdateClientFailed{client.error()}};

    const bool signing = request.transfer.trust.on();
    const auto incomplete = [](std::string document, std::string detail) {
        return UpdateFailed{failure::UpdateSignature{{std::move(document), failure::SignatureRefused::Reason::Incomplete,
                                                      std::move(detail)}}};
    };
    documents::LatestVersionInfo latest;
    const Fetched version = fetch(*client, base + "/api/v1/client/version", stop);
    if (stop.stop_requested()) return std::nullopt;
    // Signed, a record that broke off cannot be checked and is not taken.
    if (!version.response && (signing || !version.body_unreadable())) {
        return UpdateFailed{failure::ServerUnreachable{transfer_failure(version.response.error())}};
    }
    if (version.response) {
        if (!version.response->success()) return UpdateFailed{failure::VersionCheckStatus{version.response->status}};
        if (auto signature =
                check_document_signature(*client, base + "/api/v1/client/version", version.response->body,
                                         request.transfer.trust, stop, documents::SignedDocument::VersionRecord);
            !signature) {
            if (stop.stop_requested()) return std::nullopt;
            return UpdateFailed{failure::UpdateSignature{signature.error()}};
        }
        // An unreadable or malformed record counts as one with all defaults,
        // unless it is signed: then it is a publisher's mistake to report.
        auto parsed = documents::parse_latest_version_info(version.response->body);
        if (!parsed && signing) return incomplete("version", "not a version record");
        latest = parsed.value_or(documents::LatestVersionInfo{});
    }

    // The chain from the installed version; any failure means no patches,
    // unless the signed record names a newer version: then the list must be
    // there, signed, and lead to it, or an update could be hidden by
    // withholding it.
    const std::string newest_signed = signing ? trimmed(latest.version) : std::string();
    const bool chain_needed = !newest_signed.empty() && newest_signed != current;
    std::vector<documents::PatchItem> patches;
    const Fetched chain = fetch(*client, base + "/api/v1/client/version/" + current, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (chain.response && chain.response->success()) {
        if (auto signature = check_document_signature(*client, base + "/api/v1/client/version/" + current,
                                                      chain.response->body, request.transfer.trust, stop);
            !signature) {
            if (stop.stop_requested()) return std::nullopt;
            return UpdateFailed{failure::UpdateSignature{signature.error()}};
        }
        auto parsed = documents::parse_patch_list(chain.response->body);
        if (!parsed && signing) return incomplete(current, "not a patch list");
        for (auto& item : parsed.value_or(std::vector<documents::PatchItem>{})) {
            if (!strings::trim_unicode_space(item.version).empty() && !strings::trim_unicode_space(item.download_url).empty()) {
                patches.push_back(std::move(item));
            }
        }
    } else if (chain_needed) {
        return incomplete(current, chain.response ? "HTTP " + network::status_text(chain.response->status)
                                                  : chain.response.error().message);
    }
    if (chain_needed && (patches.empty() || trimmed(patches.back().version) != newest_signed)) {
        return incomplete(current, "the patch list does not lead to " + newest_signed);
    }

    // Versions name files and go into the version file: a chain with one
    // outside the publishers' alphabet is refused, not followed.
    for (const auto& p : patches) {
        if (!documents::is_valid_version(trimmed(p.version))) {
            return UpdateFailed{failure::PatchVersionInvalid{p.version}};
        }
        // Signed lists bind each patch to its bytes by digest.
        if (auto refused = missing_signed_digest(trimmed(p.version), p.sha256, request.transfer.trust)) {
            return UpdateFailed{failure::UpdateSignature{std::move(*refused)}};
        }
    }
    // A newest-version record with such a version counts as unreadable.
    if (!trimmed(latest.version).empty() && !documents::is_valid_version(trimmed(latest.version))) {
        latest = documents::LatestVersionInfo{};
    }

    bool forced = latest.force_update;
    for (const auto& p : patches) forced = forced || p.force_update;
    std::string newest = trimmed(latest.version);
    if (newest.empty()) newest = patches.empty() ? current : trimmed(patches.back().version);
    std::string notice;
    if (!strings::trim_unicode_space(latest.description).empty()) {
        notice = latest.description;
    } else if (!patches.empty()) {
        notice = patches.back().description;
    }
    return VersionChecked{current, std::move(newest), std::move(notice), std::move(patches), forced};
}

}  // namespace qor::updater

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

}  // namespace

JobEnd run_version_check(const VersionCheckRequest& request, const ProgressSender&, runtime::TaskRuntime&,
                         std::stop_token stop) {
    const std::string base = documents::update_service_base(request.update_api_url);
    const std::string current = read_client_version(request.game_dir, request.initial_game_version);
    if (base.empty()) return VersionChecked{current, current, "", {}, false};
    auto service = UpdateService::connect(base, request.transfer);
    if (!service) return UpdateFailed{failure::UpdateClientFailed{service.error()}};

    const bool signing = request.transfer.trust.on();
    const auto incomplete = [](std::string document, std::string detail) {
        return UpdateFailed{failure::UpdateSignature{{std::move(document), failure::SignatureRefused::Reason::Incomplete,
                                                      std::move(detail)}}};
    };
    auto version = service->latest_version(stop);
    if (stop.stop_requested()) return std::nullopt;
    // An unreadable or malformed record counts as one with all defaults,
    // unless it is signed: then a record that broke off cannot be checked,
    // and a malformed one is a publisher's mistake to report.
    documents::LatestVersionInfo latest;
    if (version) {
        latest = std::move(*version);
    } else if (std::holds_alternative<document::Unreadable>(version.error())) {
        if (signing) return incomplete("version", "not a version record");
    } else if (const auto* broke = std::get_if<document::Unreachable>(&version.error());
               !broke || signing || !broke->body_unreadable()) {
        return UpdateFailed{service_failure(version.error(), failure::UpdateClientFailed{})};
    }

    // The chain from the installed version; any failure means no patches,
    // unless the signed record names a newer version: then the list must be
    // there, signed, and lead to it, or an update could be hidden by
    // withholding it.
    const std::string newest_signed = signing ? trimmed(latest.version) : std::string();
    const bool chain_needed = !newest_signed.empty() && newest_signed != current;
    std::vector<documents::PatchItem> patches;
    auto chain = service->patch_chain(current, stop);
    if (stop.stop_requested()) return std::nullopt;
    if (chain) {
        for (auto& item : *chain) {
            if (!strings::trim_unicode_space(item.version).empty() && !strings::trim_unicode_space(item.download_url).empty()) {
                patches.push_back(std::move(item));
            }
        }
    } else if (const auto* refused = std::get_if<document::Refused>(&chain.error())) {
        return UpdateFailed{failure::UpdateSignature{refused->refusal}};
    } else if (std::holds_alternative<document::Unreadable>(chain.error())) {
        if (signing) return incomplete(current, "not a patch list");
    } else if (chain_needed) {
        const auto* status = std::get_if<document::Status>(&chain.error());
        return incomplete(current, status ? "HTTP " + network::status_text(status->status)
                                          : std::get<document::Unreachable>(chain.error()).error.message);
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

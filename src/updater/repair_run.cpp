// Checking and repairing the whole client: where its files came from (the
// manifest's packages through their best route, the patches after the
// manifest's version up to the installed one through their own hosts), the
// survey, the repair and the core-file check after it.
#include "archive/free_space.hpp"
#include "archive/state_files.hpp"
#include "cf_cdn/download_client.hpp"
#include "cf_cdn/edge_acceleration.hpp"
#include "cf_cdn/probe.hpp"
#include "documents/manifest.hpp"
#include "documents/update_service.hpp"
#include "documents/version_text.hpp"
#include "log/log.hpp"
#include "network/http_client.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"
#include "updater/client_repair.hpp"
#include "updater/client_version.hpp"
#include "updater/disk_space.hpp"
#include "updater/edge_settings.hpp"
#include "updater/full_install.hpp"
#include "updater/integrity_check.hpp"
#include "updater/jobs.hpp"
#include "updater/patch_client.hpp"
#include "updater/service_client.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

// The most edge nodes that probe_edge_nodes may return when the package host takes edge
// acceleration; no other route choice uses it.
constexpr std::size_t kRouteLimit = 8;
// Connect timeout for the single client shared by all manifest packages; each patch gets its own
// client from patch_download_client.
constexpr auto kPackageConnectTimeout = std::chrono::seconds(10);

// Versions and URLs come from remote documents, so surrounding Unicode space is cut off before
// they are compared or used.
std::string trimmed(std::string_view s) { return std::string(strings::trim_unicode_space(s)); }

// The patches after `from` up to and including `installed`, as the update
// service lists them.
std::expected<std::vector<documents::PatchItem>, Failure> patches_up_to(const RepairRequest& request,
                                                                        const std::string& from,
                                                                        const std::string& installed,
                                                                        std::stop_token stop) {
    // The base is resolved first, but it is only needed once the versions differ, so a client at
    // the manifest's own version needs no update service at all.
    const std::string base = documents::update_service_base(request.update_api_url);
    // For example, manifest 1.4 with 1.4 installed gives an empty chain and no request.
    if (from == installed) return std::vector<documents::PatchItem>{};
    if (base.empty()) {
        return std::unexpected(failure::ArchiveRefused{installed, "no update service to name the patches after " + from});
    }
    auto client = plain_client(request.transfer, {}, request.transfer.timings.update_request_timeout);
    if (!client) return std::unexpected(failure::UpdateClientFailed{client.error()});
    network::HttpRequest chain;
    // The service is asked for the versions that follow `from`, which is the manifest's version.
    chain.url = base + "/api/v1/client/version/" + from;
    chain.max_body_bytes = kMaxServiceDocumentBytes;
    auto response = client->send(chain, stop);
    if (!response) return std::unexpected(failure::ServerUnreachable{transfer_failure(response.error())});
    if (!response->success()) return std::unexpected(failure::VersionCheckStatus{response->status});
    // The raw body is checked against its signature before it is parsed, so nothing from an
    // unsigned or refused list is ever read.
    if (auto signature = check_document_signature(*client, chain.url, response->body, request.transfer.trust, stop);
        !signature) {
        return std::unexpected(failure::UpdateSignature{signature.error()});
    }
    auto list = documents::parse_patch_list(response->body);
    if (!list) return std::unexpected(failure::ArchiveRefused{from, "the patch list cannot be read: " + list.error()});
    std::vector<documents::PatchItem> patches;
    for (auto& item : *list) {
        const std::string version = trimmed(item.version);
        // A single bad item refuses the whole chain rather than being skipped, because leaving a
        // patch out would leave a gap between versions.
        if (!documents::is_valid_version(version)) return std::unexpected(failure::PatchVersionInvalid{item.version});
        if (auto refused = missing_signed_digest(version, item.sha256, request.transfer.trust)) {
            return std::unexpected(failure::UpdateSignature{std::move(*refused)});
        }
        patches.push_back(std::move(item));
        // The list is cut at the installed version: with 1.5, 1.6 and 1.7 listed and 1.6
        // installed, 1.5 and 1.6 are returned and 1.7 is never fetched. The item is pushed
        // untrimmed, so callers trim its fields again.
        if (version == installed) return patches;
    }
    // Fetching files of a version that is not installed would mix two versions.
    return std::unexpected(failure::ArchiveRefused{installed, "not in the patch chain after " + from});
}

// Every archive of the installed client with its route, oldest first.
std::expected<std::vector<ArchiveSource>, Failure> gather_sources(const RepairRequest& request,
                                                                  const std::string& installed,
                                                                  std::stop_token stop) {
    // The result carries the manifest, the address it came from and the nodes that reached it; all
    // three are used below.
    auto fetched = fetch_manifest(request.manifest_url, request.preferred_nodes, request.transfer, stop);
    if (!fetched) return std::unexpected(fetched.error());
    const documents::ClientManifest& manifest = fetched->manifest;
    if (manifest.packages.empty()) return std::unexpected(failure::ManifestEmpty{});
    std::vector<ArchiveSource> sources;

    // The route is chosen for the first package's host only, and the one client built from it
    // serves every package in the manifest.
    const std::string first_package =
        documents::package_url(fetched->address, manifest.base_url, manifest.packages.front().path);
    const auto download_url = strings::Url::parse(first_package);
    if (!download_url) return std::unexpected(failure::DownloadAddressInvalid{strings::without_userinfo(first_package)});
    // Three cases: packages on the manifest's own host reuse the nodes found while fetching it; a
    // host that takes edge acceleration is probed over at most kRouteLimit candidates drawn from
    // the request, the manifest's hosts and IPs and the built-in ones; any other host has only its
    // direct route measured.
    const std::vector<cf_cdn::EdgeNode> routes =
        download_url->same_host(fetched->address)
            ? fetched->nodes
        : cf_cdn::wants_edge_acceleration(*download_url, request.preferred_nodes.size(), manifest.preferred_hosts.size(),
                                          manifest.preferred_ips.size())
            ? cf_cdn::probe_edge_nodes(*download_url,
                                       cf_cdn::with_builtin_candidates(request.preferred_nodes, manifest.preferred_hosts,
                                                                       manifest.preferred_ips),
                                       kRouteLimit, probe_settings(request.transfer), stop)
            : cf_cdn::probe_direct(*download_url, probe_settings(request.transfer), stop);
    // The client is pinned to the first route the choice above returned, for that host and port.
    auto package_client = cf_cdn::build_download_client(
        download_url->host(), download_url->port(), routes.front().address,
        download_client_options(request.transfer, kPackageConnectTimeout, std::nullopt));
    if (!package_client) return std::unexpected(failure::DownloaderFailed{package_client.error()});
    // Packages go in manifest order, and patches follow in chain order, which gives the
    // oldest-first order the caller relies on.
    for (const auto& package : manifest.packages) {
        sources.push_back(ArchiveSource{package.id,
                                        documents::package_url(fetched->address, manifest.base_url, package.path),
                                        package.size, package.sha256, *package_client});
    }

    // The chain starts at the manifest's version, because the packages already hold everything up
    // to it.
    auto patches = patches_up_to(request, trimmed(manifest.version), installed, stop);
    if (!patches) return std::unexpected(patches.error());
    PatchRunRequest patch_request{request.update_api_url, request.manifest_url, request.preferred_nodes, {},
                                  request.game_dir, request.transfer};
    for (const auto& patch : *patches) {
        const std::string url = trimmed(patch.download_url);
        // Patch URLs may sit on other hosts than the packages, so each patch gets its own client.
        auto client = patch_download_client(patch_request, url, stop);
        if (!client) return std::unexpected(failure::DownloaderFailed{client.error()});
        // The trimmed version is used as the archive's id.
        sources.push_back(ArchiveSource{trimmed(patch.version), url, patch.size, patch.sha256, *client});
    }
    return sources;
}

}  // namespace

JobEnd run_client_repair(const RepairRequest& request, const ProgressSender& progress, runtime::TaskRuntime& rt,
                         std::stop_token stop) {
    // The installed version sets where the patch chain ends and is reported in every finished or
    // checked result.
    const std::string installed = read_client_version(request.game_dir, request.initial_game_version);
    // Progress starts at 1% with empty counts before any network work begins.
    progress.send(Progress{step::ReadingArchives{0, 0}, 0.01f});
    auto sources = gather_sources(request, installed, stop);
    // A stop is checked before a pause and before any error, so a cancelled run returns nothing
    // even when gathering failed.
    if (stop.stop_requested()) return std::nullopt;
    // A pause is looked at between files and within every transfer; finding
    // the routes is bounded by the probe's own limits.
    const runtime::StopCondition until(stop, request.pause_flag);
    // A pause set while routes were being found is reported as a pause, even when gathering also
    // failed.
    if (until.flag_set()) return RepairPaused{};
    if (!sources) return UpdateFailed{sources.error()};

    // Checking takes the first part of the bar when a repair follows.
    const float check_share = request.repair ? 0.3f : 1.0f;
    auto survey = survey_client(std::move(*sources), request.game_dir, request.transfer.trust, request.transfer.timings,
                                rt, until,
                                [&](Step step, float fraction) { progress.send(Progress{std::move(step), fraction * check_share}); });
    if (stop.stop_requested()) return std::nullopt;
    if (until.flag_set()) {
        // The pause, check-only, lacking-space and post-repair exits below each call
        // drop_whole_copies on the survey before they return.
        if (survey) drop_whole_copies(*survey);
        return RepairPaused{};
    }
    if (!survey) return UpdateFailed{survey.error()};
    if (!request.repair) {
        drop_whole_copies(*survey);
        return ClientChecked{installed, survey->files_checked, survey->report(), survey->bytes_to_fetch()};
    }
    log::info(log::target::kHandlers, "Repair: {} of {} files damaged, {} bytes to fetch", survey->damaged.size(),
              survey->files_checked, survey->bytes_to_fetch());
    // Files are brought back one at a time, each beside the damaged one it replaces.
    std::vector<archive::IncomingFile> incoming;
    for (const auto& file : survey->damaged) incoming.push_back({file.relative, file.entry.size});
    // The needed space is taken for one file in flight at a time, matching the one-by-one repair,
    // and it is checked before anything is fetched.
    if (auto lacking = lacking_space(request.game_dir, archive::replacement_peak(request.game_dir, incoming, 1))) {
        drop_whole_copies(*survey);
        return UpdateFailed{*lacking};
    }
    auto repaired = repair_client(*survey, request.game_dir, request.transfer.timings, until,
                                 [&](Step step, float fraction) {
        // The repair's fraction is mapped into the check share up to 0.9: at 0.5 with a share of
        // 0.3, the bar shows 0.3 + 0.5 × 0.6 = 60%.
        progress.send(Progress{std::move(step), check_share + fraction * (0.9f - check_share)});
    });
    // The copies are dropped before the stop check, so a stopped repair releases them too.
    drop_whole_copies(*survey);
    if (stop.stop_requested()) return std::nullopt;
    if (!repaired) return UpdateFailed{repaired.error()};
    // An incomplete result means the pause was seen between files; the counts go back so the pause
    // text can show how far the repair got.
    if (!repaired->complete) {
        log::info(log::target::kHandlers, "Repair paused after {} of {} files", repaired->files_repaired,
                  survey->damaged.size());
        return RepairPaused{repaired->files_repaired, survey->damaged.size()};
    }
    log::info(log::target::kHandlers, "Repair fetched {} bytes for {} files", repaired->bytes_fetched,
              repaired->files_repaired);

    // The core-file check runs only after a complete repair, and its progress is sent unscaled.
    auto core = verify_core_files(request.update_api_url, request.game_dir, request.transfer, progress, rt, stop);
    if (stop.stop_requested()) return std::nullopt;
    // The true flag marks this as a check after a change, so its text uses the after-update
    // wording.
    if (!core) return UpdateFailed{failure::CoreFiles{core.error(), true}};
    return RepairFinished{installed, repaired->files_repaired, repaired->bytes_fetched, *core};
}

}  // namespace qor::updater

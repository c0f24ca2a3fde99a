// The routes to the content host and the manifest fetched through them.
#include "updater/content_routes.hpp"

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/edge_acceleration.hpp"
#include "cf_cdn/probe.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"
#include "updater/service_client.hpp"
#include "updater/signed_documents.hpp"

namespace qor::updater {
namespace {

// A manifest route gets 5 s to connect and 15 s for the whole request, so a dead route costs
// little before the loop tries the next one.
constexpr auto kManifestConnectTimeout = std::chrono::seconds(5);
constexpr auto kManifestTimeout = std::chrono::seconds(15);
// A manifest of many thousand packages stays far below this.
constexpr std::uint64_t kMaxManifestBytes = 32 * 1024 * 1024;

// The route probes' limits and trusted roots, from the download settings.
cf_cdn::ProbeSettings probe_settings(const TransferSettings& transfer) {
    // Aggregate initialisation: the values must stay in the order of cf_cdn::ProbeSettings'
    // fields, which are the lookup limit, the probe connect and overall timeouts, the CA file and
    // the connection settings.
    return {transfer.timings.lookup_limit, transfer.timings.probe_connect_timeout, transfer.timings.probe_timeout,
            transfer.ca_file, transfer.connection};
}

// Every content client is built here for the URL's host and port but handed the route's address to
// connect through. A `total` of none means the client has no overall time limit.
std::expected<network::HttpClient, std::string> content_client(const strings::Url& url, const Route& route,
                                                               const TransferSettings& transfer,
                                                               std::chrono::milliseconds connect,
                                                               std::optional<std::chrono::milliseconds> total) {
    return cf_cdn::build_download_client(url.host(), url.port(), route.address,
                                         {connect, total, transfer.ca_file, transfer.connection});
}

}  // namespace

// Hints compare with ==, so two manifests that name the same hosts and IPs in the same order reuse
// one measurement in measure().
ManifestHints hints_of(const documents::ClientManifest& manifest) {
    return {manifest.preferred_hosts, manifest.preferred_ips};
}

ContentRoutes::ContentRoutes(std::vector<std::string> preferred_nodes, TransferSettings transfer)
    : preferred_(std::move(preferred_nodes)), transfer_(std::move(transfer)) {}

// Ordinary jobs take the edge network only when cf_cdn decides the host wants it. Repeated calls
// for the same key are answered from the cache.
std::vector<Route> ContentRoutes::routes(const strings::Url& url, const ManifestHints& hints, std::stop_token stop) {
    return measure(url, hints, false, stop);
}

std::vector<Route> ContentRoutes::measure(const strings::Url& url, const ManifestHints& hints, bool edge_only,
                                          std::stop_token stop) {
    // The host is lower-cased so that URLs differing only in case hit one cached entry. The cache
    // key is host, port, hints and edge_only, and it is searched linearly.
    const std::string host = strings::to_lower_ascii(url.host());
    for (const auto& measured : measured_) {
        if (measured.host == host && measured.port == url.port() && measured.hints == hints &&
            measured.edge_only == edge_only) {
            return measured.routes;
        }
    }
    // A patch (edge_only) always probes the edge network. Otherwise cf_cdn decides from the URL
    // and from how many candidates the player's preferred nodes and the manifest's hints supply.
    const bool edge =
        edge_only || cf_cdn::wants_edge_acceleration(url, preferred_.size(), hints.hosts.size(), hints.ips.size());
    // Edge probes keep at most kPatchRouteLimit (3) routes for a patch and kRouteLimit (8)
    // otherwise, drawn from the player's nodes, the manifest hints and the built-in candidates.
    std::vector<Route> found =
        edge ? cf_cdn::probe_edge_nodes(url, cf_cdn::with_builtin_candidates(preferred_, hints.hosts, hints.ips),
                                        edge_only ? kPatchRouteLimit : kRouteLimit, probe_settings(transfer_), stop)
             : cf_cdn::probe_direct(url, probe_settings(transfer_), stop);
    // A probe cut short by a stop measured nothing worth keeping.
    if (!stop.stop_requested()) measured_.push_back({host, url.port(), hints, edge_only, found});
    // Even a stopped probe's routes are returned to the caller; they are only left out of the
    // cache.
    return found;
}

std::expected<network::HttpClient, std::string> ContentRoutes::client(
    const strings::Url& url, const Route& route, std::chrono::milliseconds connect,
    std::optional<std::chrono::milliseconds> total) const {
    return content_client(url, route, transfer_, connect, total);
}

std::expected<RoutedClient, std::string> ContentRoutes::archive_client(const std::string& url,
                                                                       const std::string& manifest_url,
                                                                       std::stop_token stop) {
    // Both branches below use the patch connect timeout and no overall limit.
    const auto connect = transfer_.timings.patch_connect_timeout;
    const auto manifest = strings::Url::parse(manifest_url);
    const auto address = strings::Url::parse(url);
    // An address that fails to parse, or an archive off the manifest's host, gets a plain client
    // and an empty Route, with no probe.
    if (!manifest || !address || !manifest->same_host(*address)) {
        auto plain = plain_client(transfer_, connect, {});
        if (!plain) return std::unexpected(plain.error());
        return RoutedClient{std::move(*plain), Route{}};
    }
    // Only the best route: no switching between routes within an archive.
    const Route best = measure(*address, {}, true, stop).front();
    auto client = content_client(*address, best, transfer_, connect, std::nullopt);
    if (!client) return std::unexpected(client.error());
    return RoutedClient{std::move(*client), best};
}

std::expected<FetchedManifest, Failure> fetch_manifest(ContentRoutes& routes, const std::string& manifest_url,
                                                       std::stop_token stop) {
    // An empty or all-space address counts as unconfigured, as distinct from one that fails to
    // parse. The unparsable address is reported without its user-info, so no credentials reach the
    // message.
    if (strings::trim_unicode_space(manifest_url).empty()) return std::unexpected(failure::ManifestUnconfigured{});
    const auto url = strings::Url::parse(manifest_url);
    if (!url) {
        return std::unexpected(
            failure::ManifestAddressInvalid{strings::without_userinfo(strings::trim_unicode_space(manifest_url))});
    }
    // The hints are empty because the manifest is what carries them, so its own fetch probes only
    // the player's nodes and the built-in candidates.
    std::vector<Route> nodes = routes.routes(*url, {}, stop);

    // Holds the most recent route's problem, so a fetch that runs out of routes reports why the
    // last one failed. It stays empty when no route was tried.
    std::optional<failure::ManifestRouteProblem> last;
    for (const auto& node : nodes) {
        if (stop.stop_requested()) return std::unexpected(failure::ManifestFetchFailed{last});
        auto client = routes.client(*url, node, kManifestConnectTimeout, kManifestTimeout);
        if (!client) {
            last = failure::RouteSetupFailed{client.error()};
            continue;
        }
        network::HttpRequest request;
        request.url = url->text();
        // A body larger than 32 MiB fails the send instead of growing in memory.
        request.max_body_bytes = kMaxManifestBytes;
        auto response = client->send(request, stop);
        if (!response) {
            // A route that failed before its answer began (refused, reset, an
            // empty reply, no head in time) gives way to the next; a body
            // that breaks after a 2xx head ends the fetch.
            if (response.error().head_received()) {
                return std::unexpected(failure::ManifestUnreadable{transfer_failure(response.error())});
            }
            last = failure::RouteTransferFailed{transfer_failure(response.error()), node};
            continue;
        }
        // A non-2xx answer from one route, such as a 503 from a single edge node, passes the turn
        // to the next route.
        if (!response->success()) {
            last = failure::RouteStatus{response->status, node};
            continue;
        }
        // Signed by the publisher when this launcher knows its key, checked
        // through the same route before anything in it is believed.
        if (auto signature =
                check_document_signature(*client, request.url, response->body, routes.transfer().trust, stop);
            !signature) {
            // A signature check cut short by a stop is reported as a stopped fetch, not as a bad
            // signature.
            if (stop.stop_requested()) return std::unexpected(failure::ManifestFetchFailed{last});
            return std::unexpected(failure::ManifestSignature{signature.error()});
        }
        // The manifest is parsed only after its signature check has passed.
        auto manifest = documents::parse_client_manifest(response->body);
        if (!manifest) return std::unexpected(failure::ManifestInvalid{});
        // All probed routes are returned, best first, not only the one that served.
        return FetchedManifest{*url, std::move(*manifest), std::move(nodes)};
    }
    // Also reached when the probe found no route, with `last` still empty.
    return std::unexpected(failure::ManifestFetchFailed{last});
}

std::expected<FetchedManifest, Failure> fetch_manifest(const std::string& manifest_url,
                                                       const std::vector<std::string>& preferred_nodes,
                                                       const TransferSettings& transfer, std::stop_token stop) {
    // A throwaway ContentRoutes: whatever it measures is lost once this fetch returns.
    ContentRoutes routes(preferred_nodes, transfer);
    return fetch_manifest(routes, manifest_url, stop);
}

std::expected<strings::Url, Failure> package_address(const FetchedManifest& fetched) {
    const documents::ClientManifest& manifest = fetched.manifest;
    if (manifest.packages.empty()) return std::unexpected(failure::ManifestEmpty{});
    // Only the first package's URL is resolved, against the manifest's own address and base_url.
    // Its host and port then serve every package download.
    const std::string first = documents::package_url(fetched.address, manifest.base_url, manifest.packages.front().path);
    auto address = strings::Url::parse(first);
    if (!address) return std::unexpected(failure::DownloadAddressInvalid{strings::without_userinfo(first)});
    return std::move(*address);
}

RouteSource::Pick PooledRoutes::pick(int attempt) {
    // The pick key is attempt plus offset. A worker at offset 2 asks for pick 2 on attempt 0 and
    // pick 3 on attempt 1, so workers at different offsets ask the shared pool for different
    // picks. Each attempt gets a fresh client, and a failure to build it travels in Pick::client.
    const auto pick = pool_.pick_node(static_cast<std::uint64_t>(attempt + offset_));
    return {pick.index, pick.node, content_client(url_, pick.node, transfer_, kContentConnectTimeout, std::nullopt)};
}

// The verdict goes to the shared pool under the index its pick carried.
void PooledRoutes::served(std::size_t index, bool well) {
    if (well) {
        pool_.record_node_success(index);
    } else {
        pool_.record_node_failure(index);
    }
}

}  // namespace qor::updater

#pragma once

// The routes to the content host, chosen in one place for every job: the
// manifest and the packages of an install or a repair go through the best
// routes a probe of their host found (cf_cdn) when the edge network carries
// it, else through the system resolver's route; a patch that lies on the
// manifest's host goes through the best edge route a probe ranks. A job asks
// one ContentRoutes, so a host it has measured is not measured again. The
// attempts of one download take their routes from a RouteSource: one route
// throughout, or the pool an install's workers share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cf_cdn/node_pool.hpp"
#include "documents/manifest.hpp"
#include "network/http_client.hpp"
#include "strings/url.hpp"
#include "updater/problems.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// At most this many routes are kept of one probe.
inline constexpr std::size_t kRouteLimit = 8;
// A patch takes only its best route, so fewer are ranked for it.
inline constexpr std::size_t kPatchRouteLimit = 3;
// How long a client of the content host waits for its connection (the
// packages of an install or a repair).
inline constexpr std::chrono::milliseconds kContentConnectTimeout{10000};

// The manifest's own candidates for its content, beside the player's.
struct ManifestHints {
    std::vector<std::string> hosts;
    std::vector<std::string> ips;
    bool operator==(const ManifestHints&) const = default;
};
ManifestHints hints_of(const documents::ClientManifest& manifest);

// A client and the route it takes.
struct RoutedClient {
    network::HttpClient client;
    Route route;
};

class ContentRoutes {
public:
    ContentRoutes(std::vector<std::string> preferred_nodes, TransferSettings transfer);

    // The routes to `url`'s host and port, best first, never empty: the
    // healthy edge routes a probe finds (candidates: the player's
    // `cf_preferred_nodes`, the manifest's `hints`, the built-in lists) when
    // the host wants edge acceleration, else the system resolver's route,
    // measured. Routes measured for the same host, port and hints are reused.
    std::vector<Route> routes(const strings::Url& url, const ManifestHints& hints, std::stop_token stop);

    // A client of the content network (its user agent) to `url`'s host and
    // port through `route`; `total` none: no overall limit.
    std::expected<network::HttpClient, std::string> client(const strings::Url& url, const Route& route,
                                                           std::chrono::milliseconds connect,
                                                           std::optional<std::chrono::milliseconds> total) const;

    // The client of an archive of the update service's (a patch, its
    // delta): when it lies on the host of `manifest_url`, through the best
    // of the edge routes a probe of its host ranks (the player's
    // `cf_preferred_nodes` and the built-in lists, at most kPatchRouteLimit;
    // the system resolver's route when none answers), else a plain client
    // as the update service is asked.
    // Either waits the patch connect timeout and has no overall limit.
    std::expected<RoutedClient, std::string> archive_client(const std::string& url, const std::string& manifest_url,
                                                            std::stop_token stop);

    const TransferSettings& transfer() const { return transfer_; }

private:
    struct Measured {
        std::string host;  // lower-cased
        std::uint16_t port = 0;
        ManifestHints hints;
        bool edge_only = false;  // probed for a patch: the edge network whatever the host
        std::vector<Route> routes;
    };
    std::vector<std::string> preferred_;
    TransferSettings transfer_;
    std::vector<Measured> measured_;

    std::vector<Route> measure(const strings::Url& url, const ManifestHints& hints, bool edge_only,
                               std::stop_token stop);
};

// ---- The manifest ------------------------------------------------------------

struct FetchedManifest {
    strings::Url address;  // where it came from
    documents::ClientManifest manifest;
    std::vector<Route> nodes;  // the routes tried, best first
};

// The client manifest, through the routes of its host, trying the next
// route when one fails before answering; signed by the publisher when this
// launcher knows its key.
std::expected<FetchedManifest, Failure> fetch_manifest(ContentRoutes& routes, const std::string& manifest_url,
                                                       std::stop_token stop);
// The same with routes of its own.
std::expected<FetchedManifest, Failure> fetch_manifest(const std::string& manifest_url,
                                                       const std::vector<std::string>& preferred_nodes,
                                                       const TransferSettings& transfer, std::stop_token stop);

// The address of the manifest's first package: every package download
// connects to its host and port. A manifest without packages is refused.
std::expected<strings::Url, Failure> package_address(const FetchedManifest& fetched);

// ---- The routes of one download's attempts -----------------------------------

// Where the attempts of one download go (updater/fetch.hpp): each attempt
// picks a route, and says afterwards whether it served.
class RouteSource {
public:
    struct Pick {
        std::size_t index = 0;
        Route route;
        std::expected<network::HttpClient, std::string> client;  // the error: the client could not be made
    };
    virtual ~RouteSource() = default;
    virtual Pick pick(int attempt) = 0;
    virtual void served(std::size_t index, bool well) = 0;
};

// One client on one route, for every attempt.
class OneRoute final : public RouteSource {
public:
    explicit OneRoute(std::expected<network::HttpClient, std::string> client, Route route = {})
        : client_(std::move(client)), route_(std::move(route)) {}
    explicit OneRoute(const RoutedClient& routed) : client_(routed.client), route_(routed.route) {}
    Pick pick(int) override { return {0, route_, client_}; }
    void served(std::size_t, bool) override {}

private:
    std::expected<network::HttpClient, std::string> client_;
    Route route_;
};

// The routes of one install, shared by its workers: attempt k of the worker
// at `offset` takes the pool's pick for k + offset, through a client of its
// own to `url`'s host and port, and charges the route with how it served.
class PooledRoutes final : public RouteSource {
public:
    PooledRoutes(cf_cdn::NodePool& pool, const strings::Url& url, const TransferSettings& transfer, int offset)
        : pool_(pool), url_(url), transfer_(transfer), offset_(offset) {}
    Pick pick(int attempt) override;
    void served(std::size_t index, bool well) override;

private:
    cf_cdn::NodePool& pool_;
    const strings::Url& url_;
    const TransferSettings& transfer_;
    const int offset_;
};

}  // namespace qor::updater

#include "updater/patch_client.hpp"

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/probe.hpp"
#include "strings/url.hpp"
#include "updater/edge_settings.hpp"
#include "updater/service_client.hpp"

namespace qor::updater {
namespace {

// At most this many routes are ranked for one patch; only the best is used.
constexpr std::size_t kPatchRouteLimit = 3;

}  // namespace

std::expected<network::HttpClient, std::string> patch_download_client(const PatchRunRequest& request,
                                                                      const std::string& patch_url,
                                                                      std::stop_token stop) {
    const auto manifest = strings::Url::parse(request.manifest_url);
    const auto patch = strings::Url::parse(patch_url);
    const bool on_content_host = manifest && patch && manifest->same_host(*patch);
    if (!on_content_host) {
        return plain_client(request.transfer, request.transfer.timings.patch_connect_timeout, {});
    }
    // The patch lies on the content host: through its best edge route, and
    // only that one (no switching between routes for a patch).
    const auto nodes = cf_cdn::probe_edge_nodes(
        *patch, cf_cdn::with_builtin_candidates(request.preferred_nodes, {}, {}), kPatchRouteLimit,
        probe_settings(request.transfer), stop);
    return cf_cdn::build_download_client(patch->host(), patch->port(), nodes.front().address,
                                         download_client_options(request.transfer,
                                                                 request.transfer.timings.patch_connect_timeout, {}));
}

}  // namespace qor::updater

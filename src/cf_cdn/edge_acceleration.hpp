#pragma once

#include <cstddef>
#include <string_view>

#include "strings/url.hpp"

namespace qor::cf_cdn {

// Whether downloads from `url` should go through probed edge routes:
// always when the player or the manifest named candidates, otherwise only
// for sub-domains of the content host's registered domain or of the public
// R2 bucket domain (the hosts known to sit behind the edge network).
bool wants_edge_acceleration(const strings::Url& url, std::size_t configured_count, std::size_t preferred_host_count,
                             std::size_t preferred_ip_count);

}  // namespace qor::cf_cdn

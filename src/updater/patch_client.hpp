#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "network/http_client.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// The client a patch is downloaded with: through the best edge route when the
// patch lies on the content host of the client manifest, else a plain client;
// either waits 15 s for the connection and has no overall limit.
std::expected<network::HttpClient, std::string> patch_download_client(const PatchRunRequest& request,
                                                                      const std::string& patch_url,
                                                                      std::stop_token stop);

}  // namespace qor::updater

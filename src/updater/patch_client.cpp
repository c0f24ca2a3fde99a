#include "updater/patch_client.hpp"

#include "updater/service_client.hpp"

namespace qor::updater {

std::expected<network::HttpClient, std::string> patch_download_client(const PatchRunRequest& request,
                                                                      const std::string&, std::stop_token) {
    return plain_client(request.transfer, request.transfer.timings.patch_connect_timeout, {});
}

}  // namespace qor::updater

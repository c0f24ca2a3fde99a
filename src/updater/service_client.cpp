#include "updater/service_client.hpp"

namespace qor::updater {

std::expected<network::HttpClient, std::string> plain_client(const TransferSettings& transfer,
                                                             std::chrono::milliseconds connect,
                                                             std::chrono::milliseconds total) {
    network::HttpOptions options;
    options.connect_timeout = connect;
    options.total_timeout = total;
    options.ca_file = transfer.ca_file;
    options.connection = transfer.connection;
    return network::HttpClient::create(std::move(options));
}

}  // namespace qor::updater

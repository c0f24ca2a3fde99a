#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "network/http_client.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// The update service's JSON documents are small; anything bigger is refused.
inline constexpr std::uint64_t kMaxServiceDocumentBytes = 4 * 1024 * 1024;

// A client without a user agent of its own, as the update service and the
// patch hosts off the content network are asked: `total` 0 means no overall
// limit, `connect` 0 the library's own.
std::expected<network::HttpClient, std::string> plain_client(const TransferSettings& transfer,
                                                             std::chrono::milliseconds connect,
                                                             std::chrono::milliseconds total);

}  // namespace qor::updater

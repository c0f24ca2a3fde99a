#pragma once

#include <chrono>
#include <optional>

#include "cf_cdn/download_client.hpp"
#include "cf_cdn/probe.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// The route probes' limits and trusted roots, from the download settings.
inline cf_cdn::ProbeSettings probe_settings(const TransferSettings& transfer) {
    return {transfer.timings.lookup_limit, transfer.timings.probe_connect_timeout, transfer.timings.probe_timeout,
            transfer.ca_file, transfer.connection};
}

// A content-network client's limits and trusted roots.
inline cf_cdn::DownloadClientOptions download_client_options(const TransferSettings& transfer,
                                                             std::chrono::milliseconds connect,
                                                             std::optional<std::chrono::milliseconds> total) {
    return {connect, total, transfer.ca_file, transfer.connection};
}

}  // namespace qor::updater

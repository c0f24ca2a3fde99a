#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "cf_cdn/edge_node.hpp"
#include "documents/manifest.hpp"
#include "updater/events.hpp"
#include "updater/install_run.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

struct FetchedManifest {
    strings::Url address;  // where it came from
    documents::ClientManifest manifest;
    std::vector<cf_cdn::EdgeNode> nodes;  // the routes tried, best first
};

// The client manifest, through the best edge routes of its host (or the
// system resolver's route when the host is not on the content network),
// trying the next route when one fails before answering.
std::expected<FetchedManifest, Failure> fetch_manifest(const std::string& manifest_url,
                                                       const std::vector<std::string>& preferred_nodes,
                                                       const TransferSettings& transfer, std::stop_token stop);

// Reports the run's progress every `progress_interval` until the driver sets
// `stop_reporting`; the speed is smoothed so the remaining time does not jump.
void report_install_progress(InstallRun& run, const ProgressSender& progress, std::stop_token stop);

}  // namespace qor::updater

#pragma once

// What each updater and installer job needs, by name: a job is started with
// one of these, never with a row of positional strings.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/minisign.hpp"
#include "documents/version_info.hpp"
#include "network/http_client.hpp"

namespace qor::updater {

// Waits and limits of the downloads. Production uses these values; tests
// shorten them here, through the same fields the jobs read.
struct DownloadTimings {
    std::chrono::milliseconds update_request_timeout{15000};  // version, patch chain and file list requests
    std::chrono::milliseconds patch_connect_timeout{15000};
    std::chrono::milliseconds package_head_timeout{15000};    // wait for a package response head
    std::chrono::milliseconds package_stall_timeout{18000};   // longest silence within a package body
    std::chrono::milliseconds retry_after_connect_failure{400};
    std::chrono::milliseconds retry_after_bad_status{500};
    std::chrono::milliseconds retry_after_broken_transfer{300};
    std::chrono::milliseconds progress_interval{250};          // full-install progress reports
    std::chrono::milliseconds lookup_limit{2000};              // one edge host name lookup
    std::chrono::milliseconds probe_connect_timeout{3000};
    std::chrono::milliseconds probe_timeout{4000};
};

// How the jobs reach the network beyond their addresses.
// The publisher's signing keys. With none, the service's documents are
// taken as they come; with one or more, each must carry a signature by one
// of them, and no document older than one already accepted is taken.
struct PublisherTrust {
    std::vector<crypto::MinisignPublicKey> keys;
    // The newest signature time accepted per address and document.
    std::filesystem::path seen_file;
    // Keys were configured: signing stays on even when none of them could
    // be read, so a damaged key refuses everything instead of nothing.
    bool configured = false;
    bool on() const { return configured || !keys.empty(); }
};

struct TransferSettings {
    // Trusted roots instead of the system's; only tests set it.
    std::optional<std::filesystem::path> ca_file;
    DownloadTimings timings;
    PublisherTrust trust;
    // Proxy and download budget, shared with every other transfer.
    network::ConnectionSettings connection;
};

struct VersionCheckRequest {
    std::string update_api_url;
    std::string initial_game_version;
    std::filesystem::path game_dir;
    TransferSettings transfer;
};

struct IntegrityCheckRequest {
    std::string update_api_url;
    std::filesystem::path game_dir;
    std::string installed_version;
    TransferSettings transfer;
};

struct PatchRunRequest {
    std::string update_api_url;
    std::string manifest_url;
    std::vector<std::string> preferred_nodes;
    std::vector<documents::PatchItem> patches;
    std::filesystem::path game_dir;
    TransferSettings transfer;
};

struct InstallProbeRequest {
    std::string manifest_url;
    std::vector<std::string> preferred_nodes;
    std::filesystem::path game_dir;
    TransferSettings transfer;
};

// A whole-client check, and a repair of what it finds.
struct RepairRequest {
    std::string update_api_url;
    std::string manifest_url;
    std::vector<std::string> preferred_nodes;
    std::filesystem::path game_dir;
    std::string initial_game_version;  // when the game folder records none
    bool repair = true;                // false: only check and report
    // Set by the player's pause; the running check or repair stops at its next look.
    std::shared_ptr<std::atomic<bool>> pause_flag;
    TransferSettings transfer;
};

struct FullInstallRequest {
    std::string manifest_url;  // trimmed
    std::vector<std::string> preferred_nodes;
    std::filesystem::path game_dir;
    // Set by the player's pause; the running install stops at its next check.
    std::shared_ptr<std::atomic<bool>> pause_flag;
    TransferSettings transfer;
};

}  // namespace qor::updater

#pragma once

// What the driver, the four package workers and the progress reporter of one
// full install share. Each item has its own lock or is an atomic; no code
// path holds two of the locks at once.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/state_files.hpp"
#include "cf_cdn/node_pool.hpp"
#include "documents/manifest.hpp"
#include "strings/url.hpp"
#include "updater/events.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

class InstallRun {
public:
    InstallRun(strings::Url manifest_url, documents::ClientManifest manifest, strings::Url download_url,
               std::vector<cf_cdn::EdgeNode> routes, std::filesystem::path game_dir, TransferSettings transfer,
               std::shared_ptr<std::atomic<bool>> pause_flag);

    // ---- fixed for the run ----
    const strings::Url manifest_url;
    const documents::ClientManifest manifest;
    const strings::Url download_url;  // the first package's address; every download connects to its host and port
    const std::filesystem::path game_dir;
    const TransferSettings transfer;
    const std::shared_ptr<std::atomic<bool>> pause_flag;
    cf_cdn::NodePool routes;

    // ---- shared while it runs ----
    std::optional<documents::ManifestPackage> next_package();
    void queue_package(documents::ManifestPackage package);

    // Records the package as done and saves the state (a failed save is ignored).
    void mark_done(const documents::ManifestPackage& package);
    archive::InstallState state() const;
    void set_state(archive::InstallState state);

    // The first fatal error wins; later ones are dropped.
    void record_failure(Failure failure);
    std::optional<Failure> failure() const;

    bool paused() const { return pause_flag && pause_flag->load(); }

    void add_downloaded(std::uint64_t bytes) { downloaded_.fetch_add(bytes); }
    // Never below 0.
    void drop_downloaded(std::uint64_t bytes);
    std::uint64_t downloaded() const { return downloaded_.load(); }
    void set_downloaded(std::uint64_t bytes) { downloaded_.store(bytes); }

    std::size_t completed() const { return completed_.load(); }
    void set_completed(std::size_t count) { completed_.store(count); }

    // Set by the driver once the workers have ended: the reporter stops.
    const std::shared_ptr<std::atomic<bool>> stop_reporting = std::make_shared<std::atomic<bool>>(false);

private:
    mutable std::mutex queue_mutex_;
    std::deque<documents::ManifestPackage> queue_;
    mutable std::mutex state_mutex_;
    archive::InstallState state_;
    mutable std::mutex failure_mutex_;
    std::optional<Failure> failure_;
    std::atomic<std::uint64_t> downloaded_{0};
    std::atomic<std::size_t> completed_{0};
};

}  // namespace qor::updater

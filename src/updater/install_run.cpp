/*
 * Holds what one full install's tasks share. Packages are handed out first in, first out from a
 * locked queue; the install state is updated and saved under its own lock; only the first failure
 * is kept; byte and package counts are atomics.
 */
#include "updater/install_run.hpp"

namespace qor::updater {

InstallRun::InstallRun(strings::Url manifest_url, documents::ClientManifest manifest, strings::Url download_url,
                       std::vector<cf_cdn::EdgeNode> nodes, std::filesystem::path game_dir, TransferSettings transfer,
                       std::shared_ptr<std::atomic<bool>> pause_flag)
    : manifest_url(std::move(manifest_url)),
      manifest(std::move(manifest)),
      download_url(std::move(download_url)),
      game_dir(std::move(game_dir)),
      transfer(std::move(transfer)),
      pause_flag(std::move(pause_flag)),
      routes(std::move(nodes)) {}

// An empty queue yields no package.
std::optional<documents::ManifestPackage> InstallRun::next_package() {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return std::nullopt;
    documents::ManifestPackage package = std::move(queue_.front());
    queue_.pop_front();
    return package;
}

void InstallRun::queue_package(documents::ManifestPackage package) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(package));
}

void InstallRun::mark_done(const documents::ManifestPackage& package) {
    {
        std::lock_guard lock(state_mutex_);
        state_.completed[package.id] = package.sha256;
        (void)archive::save_install_state(game_dir, state_);
    }
    completed_.fetch_add(1);
}

archive::InstallState InstallRun::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

void InstallRun::set_state(archive::InstallState state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

void InstallRun::record_failure(Failure failure) {
    std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = std::move(failure);
}

std::optional<Failure> InstallRun::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void InstallRun::drop_downloaded(std::uint64_t bytes) {
    std::uint64_t current = downloaded_.load();
    // The compare-exchange retries whenever another worker changed the count meanwhile, and the
    // count never goes below 0: at 100, dropping 150 leaves 0.
    while (!downloaded_.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
    }
}

}  // namespace qor::updater

#include "updater/folder_lock.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace qor::updater {
namespace {

// This process's hold on one game folder.
struct Holding {
    std::optional<platform::FileLock> lock;  // none when the lock file could not be opened
    FolderUse use = FolderUse::Read;
    std::size_t shares = 0;
};

struct Holdings {
    std::mutex mutex;
    std::map<std::string, Holding> folders;
};

Holdings& holdings() {
    static Holdings all;
    return all;
}

// One key per folder however it is named ("." or its full path).
std::string folder_key(const std::filesystem::path& game_dir) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(game_dir, ec);
    if (ec) folder = std::filesystem::absolute(game_dir, ec).lexically_normal();
    return fs::display(folder);
}

bool records_signature_times(const TransferSettings& transfer) {
    return transfer.trust.on() && !transfer.trust.seen_file.empty();
}

}  // namespace

// The version check and the install probe count as writers whatever they
// record: they run beside the full install in one launcher, and a launcher
// that held the folder to read could not take it to write without letting
// go of it first.
FolderUse folder_use(const VersionCheckRequest&) { return FolderUse::Write; }
FolderUse folder_use(const InstallProbeRequest&) { return FolderUse::Write; }
FolderUse folder_use(const PatchRunRequest&) { return FolderUse::Write; }
FolderUse folder_use(const FullInstallRequest&) { return FolderUse::Write; }
FolderUse folder_use(const IntegrityCheckRequest& request) {
    return records_signature_times(request.transfer) ? FolderUse::Write : FolderUse::Read;
}
FolderUse folder_use(const RepairRequest& request) {
    return request.repair || records_signature_times(request.transfer) ? FolderUse::Write : FolderUse::Read;
}

std::expected<FolderHold, failure::FolderInUse> hold_game_folder(const std::filesystem::path& game_dir, FolderUse use) {
    std::string key = folder_key(game_dir);
    Holdings& all = holdings();
    std::lock_guard turn(all.mutex);
    Holding& holding = all.folders[key];
    if (holding.shares > 0) {
        // Jobs of this launcher share its hold. A check that only reads never
        // runs beside a job that writes in one launcher (the flow starts one
        // at a time), so a writer arriving during a check finds the folder busy.
        if (use == FolderUse::Write && holding.use == FolderUse::Read) {
            log::warn(log::target::kHandlers, "A job that writes {} was started during a check", fs::display(game_dir));
            return std::unexpected(failure::FolderInUse{});
        }
        ++holding.shares;
        return FolderHold(std::move(key));
    }
    const auto mode = use == FolderUse::Write ? platform::FileLock::Mode::Exclusive : platform::FileLock::Mode::Shared;
    auto lock = platform::FileLock::try_lock(archive::folder_lock_path(game_dir), mode);
    if (!lock && lock.error().held) {
        all.folders.erase(key);
        log::info(log::target::kHandlers, "The game folder {} is in use by another launcher", fs::display(game_dir));
        return std::unexpected(failure::FolderInUse{});
    }
    if (lock) {
        holding.lock = std::move(*lock);
    } else {
        log::warn(log::target::kHandlers, "Could not lock the game folder {} ({}); going on without the lock",
                  fs::display(game_dir), lock.error().detail);
    }
    holding.use = use;
    holding.shares = 1;
    return FolderHold(std::move(key));
}

FolderHold::FolderHold(FolderHold&& other) noexcept : key_(std::exchange(other.key_, {})) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, {});
    }
    return *this;
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release() {
    if (key_.empty()) return;
    Holdings& all = holdings();
    std::lock_guard turn(all.mutex);
    const auto it = all.folders.find(key_);
    if (it != all.folders.end() && --it->second.shares == 0) all.folders.erase(it);  // closing the file lets go
    key_.clear();
}

}  // namespace qor::updater

#pragma once

// One launcher at a time in a game folder. Every job holds the folder while
// it runs: the jobs that write it (installs, patches, repairs, and any job
// that records signature times) alone, the checks that only read it
// together. The hold is the operating system's lock on the folder's lock
// file (platform::FileLock), so it ends with the process however that ends.
// Jobs of one launcher share its hold: how their files take turns within the
// process is the updater's own business.

#include <expected>
#include <filesystem>
#include <string>

#include "updater/problems.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

enum class FolderUse { Read, Write };

// What each job does to the game folder.
FolderUse folder_use(const VersionCheckRequest& request);
FolderUse folder_use(const IntegrityCheckRequest& request);
FolderUse folder_use(const PatchRunRequest& request);
FolderUse folder_use(const InstallProbeRequest& request);
FolderUse folder_use(const FullInstallRequest& request);
FolderUse folder_use(const RepairRequest& request);

// This launcher's share of its hold on a game folder; the folder is let go
// when the last share of it ends.
class FolderHold {
public:
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&& other) noexcept;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold();

private:
    explicit FolderHold(std::string key) : key_(std::move(key)) {}
    void release();
    std::string key_;  // empty once moved from
    friend std::expected<FolderHold, failure::FolderInUse> hold_game_folder(const std::filesystem::path&, FolderUse);
};

// Takes the game folder for `use` at once, or says it is in use: another
// launcher holds it in a way that excludes `use` (it never waits). A folder
// whose lock file cannot be opened at all (a folder the player may not
// write, with none there yet) is taken without it, with a log line: no
// launcher of this player can write there either.
std::expected<FolderHold, failure::FolderInUse> hold_game_folder(const std::filesystem::path& game_dir, FolderUse use);

}  // namespace qor::updater

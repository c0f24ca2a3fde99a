#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "network/account.hpp"
#include "updater/version_info.hpp"

namespace qor::app {

// ---- Results of account tasks ----------------------------------------------

struct LoginFinished {
    network::LoginResult result;
};
struct RegisterFinished {
    std::expected<network::AccountReply, std::string> reply;
};
struct PasswordChanged {
    std::expected<network::AccountReply, std::string> reply;
};
struct RelaunchFinished {
    std::optional<std::string> error;  // only when the blocking close job itself failed
};

using AccountEvent = std::variant<LoginFinished, RegisterFinished, PasswordChanged, RelaunchFinished>;

// ---- Reports of updater and installer tasks -------------------------------

struct VersionChecked {
    std::string current_version;
    std::string latest_version;
    std::string notice;
    std::vector<updater::PatchItem> patches;
    bool forced = false;
};
struct Progress {
    std::string status;
    float fraction = 0;
};
struct VersionChanged {
    std::string version;
};
struct UpdateFinished {
    std::string version;
    std::string status;
};
struct InstallProbed {
    std::string target_version;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::size_t package_count = 0;
    std::size_t packages_done = 0;
    std::string node_text;
};
struct InstallProgress {
    std::string status;
    std::string node_text;
    std::uint64_t total_bytes = 0;  // 0 leaves the stored total unchanged
    std::uint64_t bytes_done = 0;
    float fraction = 0;
};
struct InstallPaused {
    std::string status;
    float fraction = 0;
};
struct InstallFinished {
    std::string version;
};
struct UpdateFailed {
    std::string error;
};

using UpdateEvent = std::variant<VersionChecked, Progress, VersionChanged, UpdateFinished, InstallProbed,
                                 InstallProgress, InstallPaused, InstallFinished, UpdateFailed>;

}  // namespace qor::app

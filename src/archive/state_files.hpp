#pragma once

// The launcher's own files in the game folder: their names, the version
// file, the install state, and the names of the temporaries beside them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qor::archive {

// Names of the launcher's own files inside the game folder.
inline constexpr std::string_view kClientVersionFile = ".qor-client-version";
inline constexpr std::string_view kInstallStateFile = ".qor-install-state.json";
// The newest publisher signature time accepted per address and document.
inline constexpr std::string_view kSignatureTimesFile = ".qor-signature-times.json";
// Locked by the launcher whose job runs in the folder (the updater's folder lock);
// empty, and never deleted: deleting it would let two launchers lock two
// different files of one name.
inline constexpr std::string_view kFolderLockFile = ".qor-folder.lock";
// Anything bigger is not one of ours and is treated as damaged.
inline constexpr std::uint64_t kMaxVersionFileBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxInstallStateBytes = 16 * 1024 * 1024;

std::filesystem::path client_version_path(const std::filesystem::path& game_dir);
std::filesystem::path install_state_path(const std::filesystem::path& game_dir);
std::filesystem::path signature_times_path(const std::filesystem::path& game_dir);
std::filesystem::path folder_lock_path(const std::filesystem::path& game_dir);
// `text` with every path separator, ":" and control character replaced by
// "_", so that outside text can be part of a file name in the game folder.
std::string plain_file_name_part(std::string_view text);

// ".qor-patch-<version>.zip.tmp": one patch archive while it downloads.
std::filesystem::path patch_download_path(const std::filesystem::path& game_dir, std::string_view version);
// ".qor-patch-<version>.delta.tmp": its delta archive while it downloads and applies.
std::filesystem::path delta_download_path(const std::filesystem::path& game_dir, std::string_view version);
// ".qor-pkg-<id>.zip.part": one package of a full install, kept across runs.
std::filesystem::path package_part_path(const std::filesystem::path& game_dir, std::string_view package_id);
// An unpacked file's name with ".updating.tmp" appended, until it is moved
// onto the target: one temporary per target, whatever else unpacks at once.
std::filesystem::path extraction_temp_path(const std::filesystem::path& target);

// Progress of a full-client install: which packages of which manifest version
// are complete, with the digest each was verified against.
struct InstallState {
    std::string version;
    std::unordered_map<std::string, std::string> completed;

    bool operator==(const InstallState&) const = default;
};

// The version the version file records; nothing when it is missing, unreadable or blank.
std::optional<std::string> recorded_client_version(const std::filesystem::path& game_dir);
std::expected<void, std::string> write_client_version(const std::filesystem::path& game_dir, std::string_view version);

// The saved install state, or the empty state when it is missing or damaged.
InstallState load_install_state(const std::filesystem::path& game_dir);
std::expected<void, std::string> save_install_state(const std::filesystem::path& game_dir, const InstallState& state);

// The exact text save_install_state writes.
std::string serialize_install_state(const InstallState& state);

}  // namespace qor::archive

#pragma once

// Room on the game folder's file system as the jobs meet it: a job that
// would not fit ends with failure::NotEnoughSpace before it fetches anything
// (archive/free_space.hpp measures the room and the peaks of unpacking).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "archive/state_files.hpp"
#include "documents/manifest.hpp"
#include "updater/events.hpp"

namespace qor::updater {

// Nothing when `needed` bytes fit on the file system of `game_dir`, or when
// its free space cannot be told (a log line says so); else the failure that
// names both sizes.
std::optional<failure::NotEnoughSpace> lacking_space(const std::filesystem::path& game_dir, std::uint64_t needed);

// The peak of a full install from `state` on: every package still to do
// unpacked (its extracted size, or its size where the manifest gives none),
// and the rest of the partial files of the `workers` largest of them, which
// are downloaded at the same time and deleted once unpacked.
std::uint64_t install_peak(const documents::ClientManifest& manifest, const archive::InstallState& state,
                           const std::filesystem::path& game_dir, std::size_t workers);

}  // namespace qor::updater

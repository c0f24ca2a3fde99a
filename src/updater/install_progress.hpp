#pragma once

// How far a full install has come: the manifest's packages against the
// install state and the partial files in the game folder.

#include <cstdint>
#include <filesystem>

#include "archive/state_files.hpp"
#include "documents/manifest.hpp"

namespace qor::updater {

// Recorded as done in the install state, with the manifest's digest (letter case aside).
bool package_done(const archive::InstallState& state, const documents::ManifestPackage& package);

// The bytes of the client already on disk: a done package counts whole, any
// other by its partial file, at most its size.
std::uint64_t bytes_on_disk(const documents::ClientManifest& manifest, const archive::InstallState& state,
                            const std::filesystem::path& game_dir);

}  // namespace qor::updater

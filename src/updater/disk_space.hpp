#pragma once

// Room on the game folder's file system. Each job that fetches files works
// out the most it will hold at once (archives, partial files, temporaries
// beside the files they replace) and stops before fetching what would not
// fit; a disk that fills anyway fails the write as any other write failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "updater/events.hpp"
#include "updater/manifest.hpp"

namespace qor::updater {

// Nothing when `needed` bytes fit on the file system of `game_dir`, or when
// its free space cannot be told (a log line says so); else how far short it is.
std::optional<failure::NotEnoughSpace> lacking_space(const std::filesystem::path& game_dir, std::uint64_t needed);

// A file a job writes into the game folder, and its size once written.
struct IncomingFile {
    std::filesystem::path relative;
    std::uint64_t size = 0;
};

// The most that putting `files` in place, `at_once` of them at a time,
// holds at once: what they add to the folder beyond the files they replace,
// and the `at_once` largest of them, whose temporaries stand beside their
// old versions until they are moved in.
std::uint64_t replacement_peak(const std::filesystem::path& game_dir, std::span<const IncomingFile> files,
                               std::size_t at_once);

// The files a ZIP archive on disk unpacks to (folders, names that no
// extraction writes and the launcher's own files left out); nothing when its
// directory cannot be read (extraction says why).
std::optional<std::vector<IncomingFile>> archive_files(const std::filesystem::path& archive);

// The peak of a full install from `state` on: every package still to do
// unpacked (its extracted size, or its size where the manifest gives none),
// and the rest of the partial files of the `workers` largest of them, which
// are downloaded at the same time and deleted once unpacked.
std::uint64_t install_peak(const ClientManifest& manifest, const InstallState& state,
                           const std::filesystem::path& game_dir, std::size_t workers);

namespace testing {
// Stands in for the system's answer to how much is free; only tests set it.
void set_free_space_override(std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free);
}  // namespace testing

}  // namespace qor::updater

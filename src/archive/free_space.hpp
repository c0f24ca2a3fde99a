#pragma once

// Room on the game folder's file system: how much is free, and the most
// that putting files in place holds at once. Whoever fetches or rebuilds
// files works out that peak first and stops before what would not fit; a
// disk that fills anyway fails the write as any other write failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qor::archive {

// How far a folder's file system is short of what a job needs.
struct SpaceShortfall {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
    bool operator==(const SpaceShortfall&) const = default;
};

// Nothing when `needed` bytes fit on the file system of `folder`, or when its
// free space cannot be told (a log line says so); else how far short it is.
std::optional<SpaceShortfall> space_shortfall(const std::filesystem::path& folder, std::uint64_t needed);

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

// The sum of the `count` largest of `sizes`.
std::uint64_t sum_of_largest(std::vector<std::uint64_t> sizes, std::size_t count);

// The files a ZIP archive on disk unpacks to (folders, names that no
// extraction writes and the launcher's own files left out); nothing when its
// directory cannot be read (extraction says why).
std::optional<std::vector<IncomingFile>> archive_files(const std::filesystem::path& archive);

namespace testing {
// Stands in for the system's answer to how much is free; only tests set it.
void set_free_space_override(std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free);
}  // namespace testing

}  // namespace qor::archive

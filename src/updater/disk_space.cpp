/*
 * Checks whether a job fits on the game folder's file system and estimates the peak space a full
 * install needs, counting each unfinished package unpacked plus the download bytes still missing.
 */
#include "updater/disk_space.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "archive/free_space.hpp"
#include "updater/install_progress.hpp"

namespace qor::updater {

std::optional<failure::NotEnoughSpace> lacking_space(const std::filesystem::path& game_dir, std::uint64_t needed) {
    const auto shortfall = archive::space_shortfall(game_dir, needed);
    if (!shortfall) return std::nullopt;
    return failure::NotEnoughSpace{shortfall->needed, shortfall->available};
}

std::uint64_t install_peak(const documents::ClientManifest& manifest, const archive::InstallState& state,
                           const std::filesystem::path& game_dir, std::size_t workers) {
    std::uint64_t unpacked = 0;
    std::vector<std::uint64_t> to_fetch;
    for (const auto& package : manifest.packages) {
        if (package_done(state, package)) continue;
        // A package whose manifest gives no extracted size (0) is counted at its download size.
        unpacked += package.extracted_size != 0 ? package.extracted_size : package.size;
        std::error_code ec;
        const auto on_disk = std::filesystem::file_size(archive::package_part_path(game_dir, package.id), ec);
        // A missing or unreadable part file counts as 0 bytes kept, and a part file longer than
        // the package is capped at its size. For example, a 100-byte package with a 130-byte part
        // file adds 0 bytes still to fetch.
        const std::uint64_t part = std::min<std::uint64_t>(ec ? 0 : on_disk, package.size);
        to_fetch.push_back(package.size - part);
    }
    return unpacked + archive::sum_of_largest(std::move(to_fetch), workers);
}

}  // namespace qor::updater

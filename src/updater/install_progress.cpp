/*
 * Tells how much of a full install is already done by setting the manifest's packages against the
 * install state's recorded digests and the sizes of the partial files in the game folder.
 */
#include "updater/install_progress.hpp"

#include <algorithm>
#include <system_error>

#include "strings/utf8.hpp"

namespace qor::updater {

bool package_done(const archive::InstallState& state, const documents::ManifestPackage& package) {
    const auto it = state.completed.find(package.id);
    // Both digests are lower-cased, so "AB12" and "ab12" match; a package recorded with another
    // digest counts as not done.
    return it != state.completed.end() &&
           strings::to_lower_ascii(it->second) == strings::to_lower_ascii(package.sha256);
}

std::uint64_t bytes_on_disk(const documents::ClientManifest& manifest, const archive::InstallState& state,
                            const std::filesystem::path& game_dir) {
    std::uint64_t sum = 0;
    for (const auto& p : manifest.packages) {
        if (package_done(state, p)) {
            sum += p.size;
            continue;
        }
        std::error_code ec;
        const auto length = std::filesystem::file_size(archive::package_part_path(game_dir, p.id), ec);
        // A missing or unreadable partial file adds nothing; one longer than its package counts
        // only up to the package size.
        if (!ec) sum += std::min<std::uint64_t>(length, p.size);
    }
    return sum;
}

}  // namespace qor::updater

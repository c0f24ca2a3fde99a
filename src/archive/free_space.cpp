#include "archive/free_space.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

#include "archive/archive_path.hpp"
#include "archive/extract.hpp"
#include "archive/zip_directory.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace qor::archive {
namespace {

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

FreeSpace& free_space_override() {
    static FreeSpace free;
    return free;
}

// 2^40 bytes, 1 TiB: the limit passed to MappedFile::open.
constexpr std::uint64_t kMaxArchiveBytes = 1ull << 40;

std::uint64_t size_on_disk(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file that does not exist yet counts as 0 bytes, so its whole new size counts as growth.
    return ec ? 0 : size;
}

std::string_view view_of(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t length) {
    return {reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::size_t>(length)};
}

}  // namespace

namespace testing {
void set_free_space_override(FreeSpace free) { free_space_override() = std::move(free); }
}  // namespace testing

std::optional<SpaceShortfall> space_shortfall(const std::filesystem::path& folder, std::uint64_t needed) {
    if (needed == 0) return std::nullopt;
    std::optional<std::uint64_t> available;
    if (const auto& stand_in = free_space_override()) {
        available = stand_in(folder);
    } else if (auto free = platform::free_disk_space(folder.empty() ? std::filesystem::path(".") : folder)) {
        available = *free;
    } else {
        log::warn(log::target::kHandlers, "Could not tell the free space of {}: {}", fs::display(folder), free.error());
    }
    // Free space that cannot be told counts as enough, and a full disk then fails the write
    // itself. Example: 500 needed and 300 free gives {500, 300}.
    if (!available || *available >= needed) return std::nullopt;
    log::warn(log::target::kHandlers, "Not enough room in {}: {} bytes needed, {} free", fs::display(folder), needed,
              *available);
    return SpaceShortfall{needed, *available};
}

std::uint64_t sum_of_largest(std::vector<std::uint64_t> sizes, std::size_t count) {
    // Example: sizes {5, 9, 2, 7} with count 2 sort 9 and 7 to the front and sum to 16.
    count = std::min(count, sizes.size());
    const auto end = sizes.begin() + static_cast<std::ptrdiff_t>(count);
    std::partial_sort(sizes.begin(), end, sizes.end(), std::greater<>());
    std::uint64_t sum = 0;
    for (auto it = sizes.begin(); it != end; ++it) sum += *it;
    return sum;
}

std::uint64_t replacement_peak(const std::filesystem::path& game_dir, std::span<const IncomingFile> files,
                               std::size_t at_once) {
    std::uint64_t growth = 0;
    std::vector<std::uint64_t> sizes;
    for (const auto& file : files) {
        const std::uint64_t old = size_on_disk(game_dir / file.relative);
        if (file.size > old) growth += file.size - old;
        sizes.push_back(file.size);
    }
    // Example: a 100-byte file over a 60-byte one and a new 50-byte file grow the folder by 90.
    // With at_once 1, the largest temporary (100 bytes) also stands beside its old version, so the
    // peak is 190.
    return growth + sum_of_largest(std::move(sizes), at_once);
}

std::optional<std::vector<IncomingFile>> archive_files(const std::filesystem::path& archive) {
    auto mapped = platform::MappedFile::open(archive, kMaxArchiveBytes);
    if (!mapped) return std::nullopt;
    const auto bytes = mapped->bytes();
    const std::uint64_t size = bytes.size();
    const std::uint64_t tail = std::min<std::uint64_t>(size, kDirectoryTailBytes);
    // The end record lies in the last kDirectoryTailBytes, or anywhere in a smaller file; size -
    // tail tells locate_directory where that tail starts.
    const auto location = locate_directory(view_of(bytes, size - tail, tail), size - tail, size);
    if (!location) return std::nullopt;
    const auto directory = parse_directory(view_of(bytes, location->offset, location->size), *location, size);
    if (!directory) return std::nullopt;
    std::vector<IncomingFile> files;
    for (const ZipEntry& entry : directory->entries) {
        // Skips what extraction does not write: folders, names that safe_archive_path refuses, and
        // the folder's own files. Each size is the entry's declared unpacked size.
        if (entry.is_folder()) continue;
        const auto relative = safe_archive_path(entry.name);
        if (!relative || kept_from_archives(*relative)) continue;
        files.push_back({*relative, entry.size});
    }
    return files;
}

}  // namespace qor::archive

#include "app/media/media_folder.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "strings/utf8.hpp"

namespace qor::app {
namespace {

bool has_extension_of(const std::filesystem::path& file, MediaKind kind) {
    const auto u8 = file.extension().u8string();
    const std::string ext = strings::to_lower_ascii(std::string(u8.begin(), u8.end()));
    switch (kind) {
        case MediaKind::Pictures: return ext == ".jpg" || ext == ".jpeg";
        case MediaKind::Videos: return ext == ".webp";
    }
    return false;
}

}  // namespace

std::vector<std::filesystem::path> scan_media_folder(const std::filesystem::path& folder, MediaKind kind) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return found;
    std::filesystem::directory_iterator it(folder, ec), end;
    // An entry that cannot be examined is skipped; a folder that stops
    // listing midway keeps what was found.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && has_extension_of(it->path(), kind)) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::filesystem::path media_folder(const std::filesystem::path& launcher_dir, const std::string& configured) {
    // An empty setting joins to the launcher's folder itself: only its own
    // pictures or videos are listed, nothing deeper.
    if (configured.empty()) return launcher_dir;
    // The configuration is UTF-8 whatever the system's own code page.
    return launcher_dir / std::filesystem::path(std::u8string(configured.begin(), configured.end()));
}

}  // namespace qor::app

/*
 * Picks the installed client's version: what the game folder records wins, then the fallback with
 * its Unicode spaces trimmed, and the built-in default when that trimmed fallback is empty.
 */
#include "updater/client_version.hpp"

#include "archive/state_files.hpp"
#include "config/app_config.hpp"
#include "strings/utf8.hpp"

namespace qor::updater {

std::string read_client_version(const std::filesystem::path& game_dir, std::string_view fallback) {
    if (auto recorded = archive::recorded_client_version(game_dir)) return std::move(*recorded);
    const std::string_view trimmed_fallback = strings::trim_unicode_space(fallback);
    if (!trimmed_fallback.empty()) return std::string(trimmed_fallback);
    return std::string(config::kDefaultGameVersion);
}

}  // namespace qor::updater

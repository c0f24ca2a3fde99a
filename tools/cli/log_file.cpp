/*
 * Builds the log's path in the game folder and opens it for shared appending, first moving a log
 * over kLogFileRotateBytes to the ".1" name.
 */
#include "log_file.hpp"

namespace qor::cli {

std::filesystem::path log_file_path(const std::filesystem::path& game_dir) { return game_dir / kLogFileName; }

std::expected<platform::FileWriter, std::string> open_log_file(const std::filesystem::path& game_dir) {
    const auto path = log_file_path(game_dir);
    std::error_code ec;
    // symlink_status does not follow links, so a link at the log's path is never rotated.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) > kLogFileRotateBytes &&
        !ec) {
        auto older = path;
        older += ".1";
        // A log that cannot be moved aside is still appended to.
        (void)platform::replace_file(path, older);
    }
    return platform::FileWriter::append(path, platform::Access::Shared);
}

}  // namespace qor::cli

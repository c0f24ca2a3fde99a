/*
 * Names the launcher's folder under the application data folder and creates it with private
 * access.
 */
#include "storage/login_folder.hpp"

#include "platform/platform.hpp"

namespace qor::storage {

std::filesystem::path login_folder(const std::filesystem::path& app_data_dir) { return app_data_dir / "QOR Login"; }

std::expected<std::filesystem::path, std::string> make_login_folder(const std::filesystem::path& app_data_dir) {
    auto folder = login_folder(app_data_dir);
    // Any failure to create the folder is passed up as its error text.
    if (auto made = platform::create_directories(folder, platform::Access::Private); !made) {
        return std::unexpected(made.error());
    }
    return folder;
}

}  // namespace qor::storage

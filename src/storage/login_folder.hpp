#pragma once

// The launcher's folder under the user's application data folder, "QOR
// Login": the saved login, the proxy password and the protection key beside
// them, private to the user.

#include <expected>
#include <filesystem>
#include <string>

namespace qor::storage {

std::filesystem::path login_folder(const std::filesystem::path& app_data_dir);

// Makes the folder, private to the user, where it is missing, and returns it.
std::expected<std::filesystem::path, std::string> make_login_folder(const std::filesystem::path& app_data_dir);

}  // namespace qor::storage

#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor::storage {

struct SavedLogin {
    std::string username;
    std::string password;
};

// The remembered login in "QOR Login/credentials.dat" under the user's
// application data folder. The password is kept only in a form protected for
// the current user (DPAPI on Windows), so the file is useless elsewhere.
class CredentialStorage {
public:
    // Locates the file and creates its folder; the file itself is untouched.
    static std::expected<CredentialStorage, std::string> create();
    static std::expected<CredentialStorage, std::string> create_in(const std::filesystem::path& app_data_dir);

    const std::filesystem::path& path() const { return path_; }
    bool exists() const;

    std::expected<SavedLogin, std::string> load() const;
    std::expected<void, std::string> save(std::string_view username, std::string_view password) const;
    // Deletes the file; a missing file or any other failure is ignored.
    void remove() const;

private:
    explicit CredentialStorage(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace qor::storage

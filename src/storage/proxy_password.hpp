#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::storage {

// The password of the player's proxy, in "QOR Login/proxy.dat" beside the
// saved login and protected the same way (only the current user on this
// machine can open it). It belongs to one proxy, named by its address and
// user as Config.toml keeps them, and is never handed to another.
class ProxyPasswordStorage {
public:
    static std::expected<ProxyPasswordStorage, std::string> create();
    static std::expected<ProxyPasswordStorage, std::string> create_in(const std::filesystem::path& app_data_dir);

    const std::filesystem::path& path() const { return path_; }

    // The password saved for `proxy`; nothing when none is saved for it or
    // the file cannot be used (why is logged, never the password).
    std::optional<std::string> load(std::string_view proxy) const;
    std::expected<void, std::string> save(std::string_view proxy, std::string_view password) const;
    // Deletes the file; a missing file or any other failure is ignored.
    void remove() const;

private:
    explicit ProxyPasswordStorage(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace qor::storage

#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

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

// A password typed into Config.toml's proxy address by hand is moved to
// protected storage at start, by the launcher and qor-cli alike: stored
// first, and only then is the file written again without it, so it is never
// lost. Returns the password typed there (for this run, also when it could
// not be stored), or nothing when the file held none. Log lines go under
// `log_target`; none of them holds the password.
std::optional<std::string> move_proxy_password_out_of_config(config::AppConfig& config,
                                                             const ProxyPasswordStorage* storage,
                                                             std::string_view log_target);

}  // namespace qor::storage

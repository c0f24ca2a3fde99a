/*
 * Keeps one proxy password as JSON, sealed for the current user and labelled with the proxy it
 * belongs to. load returns nothing, and logs only the reason, for any file it cannot use. It also
 * returns nothing for a file saved for another proxy. move_proxy_password_out_of_config moves a
 * password found in Config.toml into this storage first. Only then does it rewrite the config, so
 * that load finds the password under the same proxy string.
 */
#include "storage/proxy_password.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <vector>

#include "config/proxy_setting.hpp"
#include "crypto/digest.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "storage/login_folder.hpp"
#include "storage/user_protection.hpp"
#include "strings/utf8.hpp"

namespace qor::storage {
namespace {

constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

}  // namespace

std::expected<ProxyPasswordStorage, std::string> ProxyPasswordStorage::create() {
    auto base = platform::application_data_dir();
    if (!base) return std::unexpected(base.error());
    return create_in(*base);
}

std::expected<ProxyPasswordStorage, std::string> ProxyPasswordStorage::create_in(const std::filesystem::path& app_data_dir) {
    auto folder = make_login_folder(app_data_dir);
    if (!folder) return std::unexpected(folder.error());
    return ProxyPasswordStorage(*folder / "proxy.dat");
}

std::optional<std::string> ProxyPasswordStorage::load(std::string_view proxy) const {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, means no saved password and logs
    // nothing.
    if (!std::filesystem::exists(path_, ec)) return std::nullopt;
    // Each unusable case logs only its reason and yields nothing, so load has no error path of its
    // own.
    const auto unusable = [&](std::string_view why) -> std::optional<std::string> {
        log::warn(log::target::kStorage, "The saved proxy password cannot be used: {}", why);
        return std::nullopt;
    };
    auto content = fs::read_file(path_, kMaxFileBytes);
    if (!content) return unusable(content.error());
    // Parsing without exceptions gives a discarded value on bad JSON; is_object rejects it, so it
    // falls into the same message as a wrong layout.
    nlohmann::json doc = nlohmann::json::parse(*content, nullptr, false);
    if (!doc.is_object() || !doc.contains("proxy") || !doc["proxy"].is_string() || !doc.contains("password_encrypted") ||
        !doc["password_encrypted"].is_array()) {
        return unusable("not a proxy password file");
    }
    // The comparison is exact, and a mismatch is neither an error nor logged.
    if (doc["proxy"].get<std::string>() != proxy) return std::nullopt;  // saved for another proxy
    std::vector<std::uint8_t> sealed;
    for (const auto& b : doc["password_encrypted"]) {
        // Each entry must be an integer from 0 to 255; a negative number, fraction or 256 makes
        // the whole file unusable.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return unusable("a byte out of range");
        sealed.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    auto plain = unprotect_for_user(sealed);
    if (!plain) return unusable("it does not open for this user");
    std::string password(plain->begin(), plain->end());
    // The opened bytes are returned as the password only when they form valid UTF-8.
    if (strings::first_invalid_utf8(password)) return unusable("not UTF-8 text");
    return password;
}

// The file holds a single entry, so saving for one proxy replaces a password saved for any other.
std::expected<void, std::string> ProxyPasswordStorage::save(std::string_view proxy, std::string_view password) const {
    auto sealed = protect_for_user(crypto::as_bytes(password));
    if (!sealed) return std::unexpected(std::string("Failed to protect the proxy password"));
    nlohmann::ordered_json doc;
    doc["proxy"] = std::string(proxy);
    doc["password_encrypted"] = *sealed;
    const std::string content = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto written = fs::write_file_atomically(path_, content, platform::Access::Private); !written) return written;
    log::info(log::target::kStorage, "Proxy password saved");
    return {};
}

void ProxyPasswordStorage::remove() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::optional<std::string> move_proxy_password_out_of_config(config::AppConfig& config,
                                                             const ProxyPasswordStorage* storage,
                                                             std::string_view log_target) {
    auto proxy = config::parse_proxy_setting(config.proxy);
    // A setting that fails to parse, or has no password, leaves the config untouched.
    if (!proxy || proxy->password.empty()) return std::nullopt;
    // parse_proxy_setting refuses a password without a user, so the proxy
    // is an address with a user here.
    const auto stored = storage ? storage->save(proxy->stored(), proxy->password)
                                : std::expected<void, std::string>(
                                      std::unexpected("no protected storage for the proxy password"));
    // When storing fails, including when no storage was given, the config keeps the password and
    // is not rewritten, yet the password is still returned for this run.
    if (!stored) {
        log::warn(log_target, "The proxy password of Config.toml could not be stored protected: {}", stored.error());
        return std::move(proxy->password);
    }
    // The config takes the same string the password was saved under, so a later load with it finds
    // the password.
    config.proxy = proxy->stored();
    // A failed rewrite is only logged: the password then stays in Config.toml as well as in
    // protected storage, and is still returned.
    if (auto saved = config::save_config(config); !saved) {
        log::warn(log_target, "Config.toml could not be written without the proxy password: {}", saved.error());
    } else {
        log::info(log_target, "Moved the proxy password out of Config.toml into protected storage");
    }
    return std::move(proxy->password);
}

}  // namespace qor::storage

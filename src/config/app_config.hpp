#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/minisign.hpp"
#include "texts/language.hpp"

namespace qor::config {

// The interface language is a text-table notion; the configuration stores it.
using texts::Language;

// The client version assumed when nothing on disk names one.
inline constexpr std::string_view kDefaultGameVersion = "1.0.2";

enum class BgMode { Image = 0, Video = 1 };
enum class BgFillMode { Tile = 0, Stretch = 1, Fill = 2, Center = 3, Fit = 4 };

std::string_view bg_mode_name(BgMode mode);
std::string_view bg_fill_mode_name(BgFillMode mode);

// Everything the launcher keeps in Config.toml. A default-constructed value
// is the "empty" set used when an existing file cannot be used: no server,
// no key, no update service.
struct AppConfig {
    std::string server_url;
    std::string aes_key;
    Language language = Language::ZhCn;
    std::string bg_pic_path = "assets/pic";
    BgFillMode bg_fill_mode = BgFillMode::Fill;
    std::uint64_t bg_index = 0;
    BgMode bg_mode = BgMode::Image;
    std::uint64_t bg_video_index = 0;
    std::string bg_vid_path = "assets/vid";
    std::string plugins_path = "plugins";
    bool plugin_inject_enabled = true;
    bool game_server_ip_enabled = true;
    std::string update_api_url;
    std::string initial_game_version = std::string(kDefaultGameVersion);
    std::string client_manifest_url = default_manifest_url();
    std::vector<std::string> cf_preferred_nodes;
    // A minisign public key line for a test realm's signed updates; read
    // only when the build names no publisher key of its own.
    std::string publisher_key;
    // One budget for every download running at a time, in KiB per second; 0: none.
    std::uint64_t download_limit_kib = 0;
    // "" (the system's proxy settings), "direct", or a proxy address
    // (config/proxy_setting.hpp). A password typed into it here is moved to
    // protected storage at the next start.
    std::string proxy;

    // What a fresh installation starts with: the production server.
    static AppConfig production_defaults();
    static std::string default_manifest_url();
    static std::string default_update_api_url();

    // Both the server address and the key are filled in.
    bool has_server() const { return !server_url.empty() && !aes_key.empty(); }

    bool operator==(const AppConfig&) const = default;
};

using AesKey = std::array<std::uint8_t, 32>;

// A configuration is a few hundred bytes; a file beyond this is not one.
inline constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

// Config.toml in the current working directory.
std::expected<std::filesystem::path, std::string> config_path();

// Loads Config.toml, creating it with the production defaults when missing
// and moving a damaged file aside to Config.toml.corrupted.
std::expected<AppConfig, std::string> load_config();

// A damaged Config.toml set aside: the player has to enter the settings again.
struct MovedAside {
    std::filesystem::path from;
    std::filesystem::path to;
};

// What a start reads: the configuration, or the empty set after a warning
// naming why (under `log_target`), and where a damaged file was moved, so
// the player can be told.
struct ConfigAtStart {
    AppConfig config;
    std::optional<MovedAside> moved_aside;
};
ConfigAtStart load_config_at_start(std::string_view log_target);

// Writes Config.toml with every key, in a fixed order.
std::expected<void, std::string> save_config(const AppConfig& config);
std::expected<void, std::string> save_config_to(const std::filesystem::path& path, const AppConfig& config);

// The keys the publisher's update documents must be signed with: the
// build's own (QOR_PUBLISHER_KEYS), else `publisher_key`; none: unsigned.
std::vector<crypto::MinisignPublicKey> publisher_keys(const AppConfig& config);
// Whether any key is configured at all, readable or not.
bool publisher_keys_configured(const AppConfig& config);

// The download budget in bytes per second (0: none), saturating for absurdly large values.
std::uint64_t download_limit_bytes(std::uint64_t kib);
inline std::uint64_t download_limit_bytes(const AppConfig& config) { return download_limit_bytes(config.download_limit_kib); }

// Reads a configuration document (without touching any file).
std::expected<AppConfig, std::string> parse_config(std::string_view text);

// The document save_config writes.
std::string serialize_config(const AppConfig& config);

std::expected<AesKey, std::string> parse_aes_key(std::string_view text);

// Checks the settings page applies before saving; the first failure wins.
std::expected<void, std::string> validate_server_settings(std::string_view server_url, std::string_view aes_key);

}  // namespace qor::config

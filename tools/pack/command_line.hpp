#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qor::pack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::uint64_t kDefaultPackageSize = 256ull * 1024 * 1024;

struct HelpRequest {};

inline constexpr unsigned kDefaultValidForDays = 30;
inline constexpr unsigned kMaxValidForDays = 365;

// The two addresses a publication is served at: the update service's (what
// launchers have as update_api_url) and the content host's, where the
// publish folder itself lies (client/manifest.json, packages, patches).
// One host serving both has the same address for each.
struct PublicAddresses {
    std::string update_url;
    std::string content_url;
};

// --sign KEYFILE with the addresses on a publishing command, or qor-pack
// sign: sign the folder for those addresses; the version record holds for
// `valid_for_days`.
struct SignOptions {
    std::filesystem::path key;
    PublicAddresses addresses;
    unsigned valid_for_days = kDefaultValidForDays;
};

// qor-pack patch OLD_DIR NEW_DIR OUT --version V [--force] [--notice TEXT]
struct PatchRequest {
    std::filesystem::path old_dir, new_dir, out;
    std::string version;
    bool force = false;
    std::string notice;
    bool delta = false;  // also write OUT/patches/V.delta.zip
    std::optional<SignOptions> sign;
};

// qor-pack integrity CLIENT_DIR --out OUT --core PATTERN...
struct IntegrityRequest {
    std::filesystem::path client_dir, out;
    std::vector<std::string> patterns;
    std::optional<SignOptions> sign;
};

// qor-pack client SRC_DIR OUT --version V [--package-size SIZE] [--content-url URL]
struct ClientRequest {
    std::filesystem::path source, out;
    std::string version;
    std::uint64_t package_size = kDefaultPackageSize;
    std::string content_url;  // the manifest's base_url; empty: the manifest's own origin
    std::optional<SignOptions> sign;
};

// qor-pack keygen KEY_BASE [--protect]
struct KeygenRequest {
    std::filesystem::path base;  // KEY_BASE.pub and KEY_BASE.key
    bool protect = false;        // ask for a password to protect the secret key
};

// qor-pack sign OUT --key KEYFILE --update-url URL --content-url URL [--valid-for DAYS]
struct SignRequest {
    std::filesystem::path out;
    SignOptions sign;
};

// qor-pack index OUT [--sign KEYFILE ...]
struct IndexRequest {
    std::filesystem::path out;
    std::optional<SignOptions> sign;
};

// qor-pack check OUT [--key PUBFILE] [--update-url URL --content-url URL | --base-url URL]
struct CheckRequest {
    std::filesystem::path out;
    std::optional<std::filesystem::path> key;  // the public key; signatures are checked only with it
    PublicAddresses addresses;                 // required with the key; either may be empty otherwise
};

using PackRequest = std::variant<HelpRequest, PatchRequest, IntegrityRequest, ClientRequest, KeygenRequest, SignRequest,
                                 IndexRequest, CheckRequest>;

// The arguments after the program name; the error says what is wrong.
std::expected<PackRequest, std::string> parse_command_line(std::span<const std::string_view> args);

// "512M", "64MiB", "1g", "4096": 1024-based units K, M, G with an optional
// "B" or "iB"; plain digits are bytes. Zero is refused.
std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view text);

std::string_view usage_text();

}  // namespace qor::pack

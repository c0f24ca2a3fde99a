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

// --sign KEYFILE --base-url URL on a publishing command: sign the folder afterwards.
struct SignOptions {
    std::filesystem::path key;
    std::string base_url;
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

// qor-pack client SRC_DIR OUT --version V [--package-size SIZE] [--base-url URL]
struct ClientRequest {
    std::filesystem::path source, out;
    std::string version;
    std::uint64_t package_size = kDefaultPackageSize;
    std::string base_url;
    std::optional<SignOptions> sign;
};

// qor-pack keygen KEY_BASE [--protect]
struct KeygenRequest {
    std::filesystem::path base;  // KEY_BASE.pub and KEY_BASE.key
    bool protect = false;        // ask for a password to protect the secret key
};

// qor-pack sign OUT --key KEYFILE --base-url URL
struct SignRequest {
    std::filesystem::path out;
    SignOptions sign;
};

using PackRequest =
    std::variant<HelpRequest, PatchRequest, IntegrityRequest, ClientRequest, KeygenRequest, SignRequest>;

// The arguments after the program name; the error says what is wrong.
std::expected<PackRequest, std::string> parse_command_line(std::span<const std::string_view> args);

// "512M", "64MiB", "1g", "4096": 1024-based units K, M, G with an optional
// "B" or "iB"; plain digits are bytes. Zero is refused.
std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view text);

std::string_view usage_text();

}  // namespace qor::pack

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "network/api_error.hpp"

namespace qor::game {

// The payload of a policy token as the server writes it.
struct ClientPolicy {
    std::uint8_t v = 0;
    bool force_fixonly = false;
    std::vector<std::string> allowed_plugin_hashes;
    std::uint64_t exp = 0;
};

// What a launch uses of a policy: the allow list is trimmed, lower-case,
// without blanks or repeats, and every entry is a 64-digit SHA-256 text.
struct DecodedPolicy {
    bool force_fixonly = false;
    std::vector<std::string> allowed_plugin_hashes;
};

// Reads the payload before the first "." of `token` (base64url, no padding,
// one JSON object); the rest of the token is not examined here.
std::expected<DecodedPolicy, network::ApiError> decode_policy_token(std::string_view token);

// Why a launch was refused: a plugin's file name and the first 12 digits of its SHA-256.
inline constexpr std::string_view kUnauthorisedPlugin = "检测到未授权插件 {} (SHA-256: {}...)，服务端策略禁止加载，请移除后重试";

// Refuses when the plugin folder holds a DLL whose SHA-256 is not in
// `allowed`. The folder is `plugins_path` when absolute, else relative to
// `game_dir` ("plugins" when empty); a missing folder passes.
std::expected<void, std::string> check_plugins(const std::vector<std::string>& allowed, std::string_view plugins_path,
                                               const std::filesystem::path& game_dir);

}  // namespace qor::game

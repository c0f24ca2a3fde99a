#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::devserver {

inline constexpr std::int64_t kPolicyLifetimeSeconds = 3600;

struct PolicyContent {
    bool force_fixonly = false;
    // Passed through as given so a test realm can also hand out bad digests.
    std::vector<std::string> allowed_plugin_hashes;
};

// base64url(payload JSON) + "." + base64url(HMAC-SHA-256(secret, first part)),
// both without padding; the payload expires `kPolicyLifetimeSeconds` after `now_unix`.
std::string make_policy_token(const PolicyContent& content, std::string_view secret, std::int64_t now_unix);

}  // namespace qor::devserver

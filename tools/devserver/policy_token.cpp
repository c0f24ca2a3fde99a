/*
 * Produces the signed policy token. make_policy_token builds the JSON payload from PolicyContent
 * and the given clock value, and signature_of computes the keyed MAC over the encoded payload with
 * the caller's secret.
 */
#include "policy_token.hpp"

#include <nlohmann/json.hpp>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"

namespace qor::devserver {
namespace {

std::string signature_of(std::string_view payload_part, std::string_view secret) {
    const auto mac = crypto::hmac_sha256(crypto::as_bytes(secret), crypto::as_bytes(payload_part));
    return crypto::base64url_encode(mac);
}

}  // namespace

// With now_unix 1000 the payload's exp is 4600.
std::string make_policy_token(const PolicyContent& content, std::string_view secret, std::int64_t now_unix) {
    // Ordered so the payload reads in the documented key order.
    const nlohmann::ordered_json payload = {
        {"v", 1},
        {"force_fixonly", content.force_fixonly},
        {"allowed_plugin_hashes", content.allowed_plugin_hashes},
        {"exp", now_unix + kPolicyLifetimeSeconds},
    };
    std::string token = crypto::base64url_encode(crypto::as_bytes(payload.dump()));
    // The MAC covers the base64url text rather than the raw JSON, so the signed bytes are exactly
    // the bytes before the dot.
    const std::string signature = signature_of(token, secret);
    token += '.';
    token += signature;
    return token;
}

}  // namespace qor::devserver

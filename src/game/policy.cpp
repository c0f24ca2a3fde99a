/*
 * Decodes a server policy token and enforces its plugin allow list. decode_policy_token
 * base64url-decodes the part before the first dot. parse_client_policy checks that JSON strictly:
 * no byte-order mark, no repeated top-level key, and every field present and typed. The allow list
 * is then trimmed, lower-cased and stripped of repeats. check_plugins hashes each regular .dll
 * file in the plugin folder and refuses at the first digest not listed. Decoding errors come back
 * as ApiError and folder errors as plain text.
 */
#include "game/policy.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "fs/atomic_write.hpp"
#include "strings/utf8.hpp"

namespace qor::game {
namespace {

using network::ApiError;
using Kind = network::ApiError::Kind;

// Files are hashed in reads of this size through one buffer that is reused for every plugin.
constexpr std::size_t kReadChunk = 65536;

// Wraps a message as a Serialization ApiError, so each parse failure takes one return line.
std::unexpected<ApiError> serialization(std::string message) {
    return std::unexpected(ApiError::make(Kind::Serialization, std::move(message)));
}

std::expected<ClientPolicy, ApiError> parse_client_policy(std::string_view json) {
    // The parser steps over a leading byte-order mark; JSON itself has none.
    if (json.starts_with("\xEF\xBB\xBF")) return serialization("a byte-order mark before the policy object");
    // The parser keeps the last of two equal keys silently; a repeated key in
    // a policy is a malformed policy, so the top level is watched as it parses.
    std::optional<std::string> repeated;
    // Holds the top-level keys seen so far; depth 1 limits the watch to the outer object's keys,
    // so equal keys inside nested objects are left alone. Only the first repeat is recorded.
    std::set<std::string> seen;
    const nlohmann::json::parser_callback_t watch_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            if (!seen.insert(parsed.get<std::string>()).second && !repeated) repeated = parsed.get<std::string>();
        }
        // Returning true keeps every parsed value; the callback only observes.
        return true;
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json, watch_keys);
    } catch (const nlohmann::json::parse_error& e) {
        return serialization(e.what());
    }
    if (repeated) return serialization("duplicate field `" + *repeated + "`");
    // A valid JSON scalar or array such as 42 parses but is refused here.
    if (!doc.is_object()) return serialization("invalid type: expected struct ClientPolicy");
    for (const char* key : {"v", "force_fixonly", "allowed_plugin_hashes", "exp"}) {
        if (!doc.contains(key)) return serialization("missing field `" + std::string(key) + "`");
    }

    ClientPolicy policy;
    const auto& v = doc["v"];
    // Negative numbers and floats fail is_number_unsigned; 256 passes it but is above 255, so the
    // cast below never truncates.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
        return serialization("invalid value for `v`: " + v.dump() + ", expected an integer 0-255");
    }
    policy.v = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    const auto& fixonly = doc["force_fixonly"];
    if (!fixonly.is_boolean()) return serialization("invalid type for `force_fixonly`: expected a boolean");
    policy.force_fixonly = fixonly.get<bool>();
    const auto& hashes = doc["allowed_plugin_hashes"];
    if (!hashes.is_array()) return serialization("invalid type for `allowed_plugin_hashes`: expected an array");
    for (const auto& entry : hashes) {
        if (!entry.is_string()) return serialization("invalid type in `allowed_plugin_hashes`: expected a string");
        policy.allowed_plugin_hashes.push_back(entry.get<std::string>());
    }
    const auto& exp = doc["exp"];
    // Only the type of exp is checked; nothing in this file compares it with the clock.
    if (!exp.is_number_unsigned()) {
        return serialization("invalid value for `exp`: " + exp.dump() + ", expected a non-negative integer");
    }
    policy.exp = exp.get<std::uint64_t>();
    return policy;
}

// A 64-character string of hex digits in either case passes; decode_policy_token lower-cases
// entries before calling this.
bool is_sha256_text(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), crypto::is_hex_digit);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strings::to_lower_ascii(a) == strings::to_lower_ascii(b);
}

// Builds the path from the UTF-8 bytes through u8string rather than from a narrow string, so the
// configured text is not read in the system's narrow encoding.
std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A name as UTF-8 text, or nothing when the system's name is not valid text.
std::optional<std::string> name_text(const std::filesystem::path& name) {
    // u8string may throw when the native name cannot be converted; that case and invalid UTF-8
    // both give nothing.
    try {
        const auto utf8 = name.u8string();
        std::string s(utf8.begin(), utf8.end());
        if (!strings::is_valid_utf8(s)) return std::nullopt;
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

// "dll" in any case after the last "."; a name whose only "." leads it
// (".dll") has no extension.
bool has_dll_extension(const std::filesystem::path& file_name) {
    using Char = std::filesystem::path::value_type;
    // Works on the native string, so a name that is not valid text is still checked. For example,
    // "a.DLL" yields "DLL" and passes, "a.dll.txt" yields "txt", and ".dll" is refused by dot ==
    // 0.
    const auto& native = file_name.native();
    const auto dot = native.rfind(Char('.'));
    if (dot == std::filesystem::path::string_type::npos || dot == 0) return false;
    const auto extension = name_text(std::filesystem::path(native.substr(dot + 1)));
    return extension && equal_ignoring_case(*extension, "dll");
}

// Gives errno values the same message text that filesystem error codes get.
std::string errno_io_text(int err) { return fs::io_error_text(std::error_code(err, std::generic_category())); }

}  // namespace

// Unicode spaces around the token are trimmed first, so a token pasted with a trailing newline
// still decodes.
std::expected<DecodedPolicy, ApiError> decode_policy_token(std::string_view token) {
    const std::string_view trimmed = strings::trim_unicode_space(token);
    const auto dot = trimmed.find('.');
    if (dot == std::string_view::npos) return std::unexpected(ApiError::make(Kind::Policy, "malformed policy token"));

    auto payload = crypto::base64url_decode(trimmed.substr(0, dot));
    if (!payload) return std::unexpected(ApiError::make(Kind::InvalidBase64, payload.error()));
    // The decoded bytes are viewed as text without copying them.
    auto policy = parse_client_policy(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    if (!policy) return std::unexpected(policy.error());
    // Only version 1 is accepted; a well-formed policy of any other version fails with
    // Kind::Policy.
    if (policy->v != 1) {
        return std::unexpected(ApiError::make(Kind::Policy, "unsupported policy version: " + std::to_string(policy->v)));
    }

    DecodedPolicy decoded{policy->force_fixonly, {}};
    for (const auto& raw : policy->allowed_plugin_hashes) {
        // Each entry is trimmed and lower-cased before the check, so a 64-digit upper-case hash
        // with spaces around it becomes its lower-case form. Blank entries are dropped rather than
        // refused, but one malformed entry fails the whole token.
        const std::string entry = strings::to_lower_ascii(strings::trim_unicode_space(raw));
        if (entry.empty()) continue;
        if (!is_sha256_text(entry)) {
            return std::unexpected(ApiError::make(Kind::Policy, "invalid SHA-256 digest: " + entry));
        }
        // A linear search drops repeats while keeping the order in which entries first appear.
        if (std::find(decoded.allowed_plugin_hashes.begin(), decoded.allowed_plugin_hashes.end(), entry) ==
            decoded.allowed_plugin_hashes.end()) {
            decoded.allowed_plugin_hashes.push_back(entry);
        }
    }
    return decoded;
}

std::expected<void, std::string> check_plugins(const std::vector<std::string>& allowed, std::string_view plugins_path,
                                               const std::filesystem::path& game_dir) {
    std::filesystem::path folder;
    // An empty plugins_path means game_dir/plugins, "mods" becomes game_dir/mods, and an absolute
    // path is used as given.
    if (plugins_path.empty()) {
        folder = game_dir / "plugins";
    } else {
        folder = path_from_utf8(plugins_path);
        if (!folder.is_absolute()) folder = game_dir / folder;
    }

    std::error_code ec;
    (void)std::filesystem::status(folder, ec);
    if (ec) return {};  // no plugin folder: nothing can be loaded from it

    // The folder exists, so failing to list it refuses the launch with the I/O error text.
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return std::unexpected(fs::io_error_text(ec));
    std::vector<char> buffer(kReadChunk);
    // increment with an error code reports failures through ec instead of throwing; the failure is
    // returned at the top of the next pass or by the check after the loop.
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) return std::unexpected(fs::io_error_text(ec));
        const std::filesystem::path path = entries->path();
        // Links are followed: a link to a DLL is checked through the link.
        std::error_code status_ec;
        const auto status = std::filesystem::status(path, status_ec);
        // Entries whose status cannot be read, and directories and other non-regular files, are
        // skipped rather than refused.
        if (status_ec || !std::filesystem::is_regular_file(status)) continue;
        const std::filesystem::path name = path.filename();
        if (!has_dll_extension(name)) continue;

        // errno is cleared so that a stale value from earlier work is not reported; EIO is used
        // when the stream sets none.
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected(errno_io_text(errno != 0 ? errno : EIO));
        crypto::Sha256 digest;
        // Reads until the stream stops. The final short read has its gcount bytes hashed before
        // the loop ends, and reaching end of file is not an error.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.bad()) return std::unexpected(errno_io_text(errno != 0 ? errno : EIO));
            const auto got = static_cast<std::size_t>(in.gcount());
            digest.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), got});
        }
        const std::string hex = crypto::to_hex(digest.finish());
        // The comparison ignores case, so allow-list entries given in upper case still match the
        // lower-case digest.
        const bool listed = std::any_of(allowed.begin(), allowed.end(),
                                        [&](const std::string& a) { return equal_ignoring_case(a, hex); });
        if (!listed) {
            // The first unlisted DLL ends the check. The message shows its name, or "<unknown>"
            // when the name is not valid UTF-8, with the first 12 hex digits of its digest.
            return std::unexpected(fmt::format(kUnauthorisedPlugin,
                                               name_text(name).value_or("<unknown>"), hex.substr(0, 12)));
        }
    }
    // Catches an error from the last increment, which ends the loop without passing the check at
    // its top.
    if (ec) return std::unexpected(fs::io_error_text(ec));
    return {};
}

}  // namespace qor::game

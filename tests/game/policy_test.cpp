/*
 * Tests decode_policy_token and check_plugins. A token is a base64url JSON payload, a full stop
 * and anything after it. It decodes to force_fixonly plus a normalised list of allowed SHA-256
 * digests, or to an ApiError with a kind and a detail. check_plugins takes the allowed digests,
 * the configured plugin folder and the game folder. It hashes the .dll files at the top level of
 * that folder and refuses one that is not allowed, with a message naming it and its digest prefix.
 */
#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "game/policy.hpp"
#include "test_support.hpp"

using qor::game::check_plugins;
using qor::game::decode_policy_token;
using qor::network::ApiError;
using qor::testing::TempDir;
using qor::testing::write_text;
using Kind = ApiError::Kind;

namespace {

std::string payload(std::string_view json) { return qor::crypto::base64url_encode(qor::crypto::as_bytes(json)); }
// The part after the full stop is fixed filler.
std::string token(std::string_view json) { return payload(json) + ".c2lnbmF0dXJl"; }

// The normalisation case expects these to survive lowering unchanged, so they are lower-case hex.
const std::string kHashA = qor::crypto::sha256_hex("plugin a");
const std::string kHashB = qor::crypto::sha256_hex("plugin b");

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The expected message holds the file name, the first 12 hex digits of the content's digest and
// fixed text.
std::string refusal(std::string_view name, std::string_view content) {
    return "检测到未授权插件 " + std::string(name) + " (SHA-256: " + qor::crypto::sha256_hex(content).substr(0, 12) +
           "...)，服务端策略禁止加载，请移除后重试";
}

}  // namespace

// White space around the token or after the object is allowed. Unknown keys are ignored even when
// they repeat inside a nested object, but a repeated top-level key fails. The list [" A ", "", "
// ", a, b], where A is upper-case a, becomes a,b. A 63-digit entry fails with its trimmed, lowered
// text in the detail.
TEST(PolicyToken, DecodesOrRejectsPayloads) {
    struct Case {
        std::string name;
        std::string token;
        std::optional<Kind> error;  // nullopt: decodes
        std::string detail_or_hashes;  // error detail prefix, or the expected list joined by ","
        bool fixonly = false;
    } cases[] = {
        {"minimal", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0})"), {}, "", true},
        {"surrounding white space, unknown keys, dotted remainder",
         " \n" + payload(R"({"exp":5,"note":{"x":1,"x":2},"allowed_plugin_hashes":[],"force_fixonly":false,"v":1})") +
             ".a.b.c \t",
         {}, ""},
        {"white space after the object", token("{\"v\":1,\"force_fixonly\":false,\"allowed_plugin_hashes\":[],\"exp\":1}\n "),
         {}, ""},
        {"list normalised: trimmed, lowered, blanks and repeats dropped",
         token(R"({"v":1,"force_fixonly":false,"exp":1,"allowed_plugin_hashes":[" )" + upper(kHashA) + R"( ","",)" +
               R"("  ",")" + kHashA + R"(",")" + kHashB + R"("]})"),
         {}, kHashA + "," + kHashB},
        {"no full stop", payload(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0})"), Kind::Policy,
         "malformed policy token"},
        {"padding", qor::crypto::base64_encode(qor::crypto::as_bytes(R"({"v":1})")) + ".sig", Kind::InvalidBase64, ""},
        {"version 2", token(R"({"v":2,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0})"), Kind::Policy,
         "unsupported policy version: 2"},
        {"version out of range", token(R"({"v":257,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0})"),
         Kind::Serialization, ""},
        {"exp missing", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[]})"), Kind::Serialization,
         "missing field `exp`"},
        {"exp negative", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":-1})"),
         Kind::Serialization, ""},
        {"duplicate key", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0,"v":1})"),
         Kind::Serialization, "duplicate field `v`"},
        {"trailing text", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0} x)"),
         Kind::Serialization, ""},
        {"not an object", token("[1]"), Kind::Serialization, ""},
        // Strict JSON has no byte-order mark, though the parser would skip one.
        {"byte-order mark", token("\xEF\xBB\xBF" R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[],"exp":0})"),
         Kind::Serialization, ""},
        {"hash not text", token(R"({"v":1,"force_fixonly":true,"allowed_plugin_hashes":[1],"exp":0})"),
         Kind::Serialization, ""},
        {"63-digit entry", token(R"({"v":1,"force_fixonly":true,"exp":0,"allowed_plugin_hashes":[")" +
                                 upper(kHashA.substr(1)) + R"( "]})"),
         Kind::Policy, "invalid SHA-256 digest: " + kHashA.substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_policy_token(c.token);
        if (!c.error) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
            EXPECT_EQ(decoded->force_fixonly, c.fixonly);
            std::string joined;
            // The list is joined with commas to compare against the expected text.
            for (const auto& h : decoded->allowed_plugin_hashes) joined += (joined.empty() ? "" : ",") + h;
            EXPECT_EQ(joined, c.detail_or_hashes);
            continue;
        }
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, *c.error);
        // Policy details must match exactly. Other kinds are matched by prefix, where an empty
        // prefix accepts any text, but every detail must be non-empty.
        if (*c.error == Kind::Policy) {
            EXPECT_EQ(decoded.error().detail, c.detail_or_hashes);
        } else {
            EXPECT_TRUE(decoded.error().detail.starts_with(c.detail_or_hashes)) << decoded.error().detail;
        }
        EXPECT_FALSE(decoded.error().detail.empty());
    }
}

// Only a.DLL is a regular file with a .dll extension. The folder b.dll, the backup, ".dll", the
// readme and folder-link.dll, a link to a folder, are all skipped. Both "" and "plugins" resolve
// to game/plugins.
TEST(PluginCheck, OnlyDllFilesAreHashed) {
    TempDir game;
    const auto plugins = game / "plugins";
    std::filesystem::create_directories(plugins / "b.dll");       // a folder
    std::filesystem::create_directories(game / "elsewhere");
    write_text(plugins / "a.DLL", "plugin a");
    write_text(plugins / "a.dll.bak", "stray backup");
    write_text(plugins / ".dll", "hidden, no extension");
    write_text(plugins / "readme", "not a plugin");
    std::filesystem::create_directory_symlink(game / "elsewhere", plugins / "folder-link.dll");

    // a.DLL is the only file checked: allowing it (in any case) is enough.
    EXPECT_TRUE(check_plugins({upper(kHashA)}, "", game.path()).has_value());
    const auto refused = check_plugins({kHashB}, "plugins", game.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), refusal("a.DLL", "plugin a"));
}

// A link to a file is hashed through its target, and the refusal names the link.
TEST(PluginCheck, LinkedFilesAreCheckedThroughTheLink) {
    TempDir game;
    std::filesystem::create_directories(game / "plugins");
    write_text(game / "real-file", "plugin b");
    std::filesystem::create_symlink(game / "real-file", game / "plugins" / "linked.dll");
    EXPECT_TRUE(check_plugins({kHashB}, "plugins", game.path()).has_value());
    const auto refused = check_plugins({kHashA}, "plugins", game.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), refusal("linked.dll", "plugin b"));
}

// An absolute path is used as given, and a relative one is resolved against the game folder.
// "mods" lists only its own top level, so sub/evil.dll is not seen. A folder that does not exist,
// such as "missing" or the absent default plugins, passes.
TEST(PluginCheck, FolderIsResolvedFromTheConfiguredPath) {
    TempDir game, outside;
    write_text(outside / "evil.dll", "evil");
    std::filesystem::create_directories(game / "mods" / "sub");
    write_text(game / "mods" / "sub" / "evil.dll", "evil");

    const auto absolute = check_plugins({kHashA}, outside.path().string(), game.path());
    ASSERT_FALSE(absolute.has_value());
    EXPECT_EQ(absolute.error(), refusal("evil.dll", "evil"));
    EXPECT_FALSE(check_plugins({kHashA}, "mods/sub", game.path()).has_value());
    // Only the top level is listed.
    EXPECT_TRUE(check_plugins({kHashA}, "mods", game.path()).has_value());
    // No folder, nothing to refuse.
    EXPECT_TRUE(check_plugins({kHashA}, "", game.path()).has_value());
    EXPECT_TRUE(check_plugins({kHashA}, "missing", game.path()).has_value());
}

TEST(PluginCheck, LargeAndOddlyNamedPluginsAreReportedExactly) {
    TempDir game;
    std::filesystem::create_directories(game / "plugins");
    // Larger than one read so the digest covers every chunk.
    std::string big(200'000, 'x');
    // The single "y" at 150000 makes the digest depend on the later part of the file.
    big[150'000] = 'y';
    write_text(game / "plugins" / "big.dll", big);
    auto refused = check_plugins({kHashA}, "", game.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), refusal("big.dll", big));
    EXPECT_TRUE(check_plugins({qor::crypto::sha256_hex(big)}, "", game.path()).has_value());

    std::filesystem::remove(game / "plugins" / "big.dll");
    // The refusal cannot show this name and reports it as "<unknown>".
    write_text(game / "plugins" / "\xff\xfe.dll", "x");
    refused = check_plugins({kHashA}, "", game.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), refusal("<unknown>", "x"));
}

// When plugins is a file rather than a folder, the check fails with the OS error text instead of
// passing.
TEST(PluginCheck, PluginsPathThatIsAFileFailsWithTheIoError) {
    TempDir game;
    write_text(game / "plugins", "not a folder");
    const auto result = check_plugins({kHashA}, "", game.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
}

/*
 * Reads, writes and locates the launcher's TOML configuration. parse_config first screens the raw
 * text for deep dotting and nesting, then parses it with toml++, then pulls every field through
 * FieldReader. FieldReader turns absent, duplicate or mistyped keys into messages, and take keeps
 * only the first of those messages. serialize_config writes the same keys back in a fixed order
 * with its own string quoting, so a file read under legacy names is saved under the current ones.
 * load_config_noting ties all this to Config.toml in the working directory: a missing file is
 * created from production defaults, and an oversized or unparsable file is renamed aside;
 * load_config and load_config_at_start wrap it.
 */
#include "config/app_config.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <toml++/toml.h>

#include "build_settings.hpp"
#include "config/proxy_setting.hpp"
#include "crypto/hex.hpp"
#include "crypto/minisign.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "strings/url_userinfo.hpp"
#include "strings/utf8.hpp"

namespace qor::config {
namespace {

using log::target::kConfig;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// ---- reading ---------------------------------------------------------------

class FieldReader {
public:
    // Wraps a parsed table and turns each field into either a value or an error message. It holds
    // only a reference, so the table must outlive the reader, as parse_config's locals do.
    explicit FieldReader(const toml::table& table) : table_(table) {}

    // The node for `key`, also accepting an older name for the same field.
    std::expected<const toml::node*, std::string> find(std::string_view key, std::string_view legacy = {}) const {
        const toml::node* current = table_.get(key);
        const toml::node* old = legacy.empty() ? nullptr : table_.get(legacy);
        // Both names present is an error rather than a silent pick: bg_pic_path beside
        // bg_custom_path gives "duplicate field `bg_pic_path`". With neither present the result is
        // a null node, which callers read as absent.
        if (current && old) return std::unexpected(fmt::format("duplicate field `{}`", key));
        return current ? current : old;
    }

    std::expected<std::string, std::string> text(std::string_view key, std::optional<std::string> fallback,
                                                 std::string_view legacy = {}) const {
        auto node = find(key, legacy);
        if (!node) return std::unexpected(node.error());
        // A null node means the key is absent: the fallback is used, or without one the field is
        // reported missing.
        if (!*node) return present_or_missing(key, std::move(fallback));
        if (const auto* s = (*node)->as_string()) return s->get();
        return std::unexpected(wrong_type(key, "a string", **node));
    }

    std::expected<bool, std::string> boolean(std::string_view key, std::optional<bool> fallback) const {
        auto node = find(key);
        if (!node) return std::unexpected(node.error());
        if (!*node) return present_or_missing(key, fallback);
        if (const auto* b = (*node)->as_boolean()) return b->get();
        return std::unexpected(wrong_type(key, "a boolean", **node));
    }

    std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key,
                                                               std::optional<std::uint64_t> fallback) const {
        auto node = find(key);
        if (!node) return std::unexpected(node.error());
        if (!*node) return present_or_missing(key, fallback);
        const auto* i = (*node)->as_integer();
        if (!i) return std::unexpected(wrong_type(key, "an unsigned integer", **node));
        // toml++ integers are signed 64-bit, so negatives are refused here rather than cast.
        // bg_index = -1 gives "invalid value: integer `-1`, expected u64 for key `bg_index`".
        if (i->get() < 0) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64 for key `{}`", i->get(), key));
        }
        return static_cast<std::uint64_t>(i->get());
    }

    std::expected<std::vector<std::string>, std::string> text_list(std::string_view key,
                                                                   std::optional<std::vector<std::string>> fallback) const {
        auto node = find(key);
        if (!node) return std::unexpected(node.error());
        if (!*node) return present_or_missing(key, std::move(fallback));
        const auto* array = (*node)->as_array();
        if (!array) return std::unexpected(wrong_type(key, "a sequence", **node));
        std::vector<std::string> out;
        for (const toml::node& element : *array) {
            const auto* s = element.as_string();
            // A single non-string element fails the whole list; no partial list is returned.
            if (!s) return std::unexpected(wrong_type(key, "a sequence of strings", element));
            out.push_back(s->get());
        }
        return out;
    }

    // Enumerations are written as their variant names.
    template <typename Enum, typename NameFn>
    std::expected<Enum, std::string> variant(std::string_view key, std::optional<Enum> fallback,
                                             std::initializer_list<Enum> variants, NameFn name_of) const {
        // The name is read with no legacy key and no fallback, so an absent key first surfaces as
        // an error here and is only then replaced by the fallback.
        auto name = text(key, std::nullopt);
        if (!name) {
            // Re-checking that the key is absent keeps a present but mistyped value, such as
            // bg_mode = 1, an error instead of quietly taking the fallback.
            if (fallback && !table_.get(key)) return *fallback;
            return std::unexpected(name.error());
        }
        for (Enum v : variants) {
            if (name_of(v) == *name) return v;
        }
        std::string expected;
        // The expected names are built from the same variants: bg_mode = "Audio" gives "unknown
        // variant `Audio`, expected one of `Image`, `Video` for key `bg_mode`". Matching is exact,
        // so case matters.
        for (Enum v : variants) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name_of(v));
        return std::unexpected(fmt::format("unknown variant `{}`, expected one of {} for key `{}`", *name, expected, key));
    }

private:
    // The shared path of every reader when the key is absent.
    template <typename T>
    static std::expected<T, std::string> present_or_missing(std::string_view key, std::optional<T> fallback) {
        if (fallback) return std::move(*fallback);
        return std::unexpected(fmt::format("missing field `{}`", key));
    }

    static std::string wrong_type(std::string_view key, std::string_view wanted, const toml::node& node) {
        return fmt::format("invalid type: {}, expected {} for key `{}`", type_name(node), wanted, key);
    }

    // Names the found type for messages; every other node type, dates and times included, falls to
    // "date-time".
    static std::string_view type_name(const toml::node& node) {
        switch (node.type()) {
            case toml::node_type::string: return "string";
            case toml::node_type::integer: return "integer";
            case toml::node_type::floating_point: return "floating point";
            case toml::node_type::boolean: return "boolean";
            case toml::node_type::table: return "table";
            case toml::node_type::array: return "array";
            default: return "date-time";
        }
    }

    const toml::table& table_;
};

// Stores a successful value into `field` and records only the first failure in `error`, so
// parse_config can read every field yet report the earliest problem. On failure `field` keeps its
// previous value.
template <typename T>
bool take(std::expected<T, std::string>&& result, T& field, std::string& error) {
    if (!result) {
        if (error.empty()) error = result.error();
        return false;
    }
    field = std::move(*result);
    return true;
}

// ---- writing ---------------------------------------------------------------

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

// Writes an inline array on one line: {"a","b"} becomes ["a", "b"], and an empty list becomes [].
std::string toml_string_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += toml_string(items[i]);
    }
    return out + "]";
}

// The TOML reader recurses once per dotted key part and per nesting level, so
// a crafted file could overflow the stack before it is ever moved aside. A
// launcher configuration is flat: refuse anything deeper before parsing.
constexpr std::size_t kMaxKeyParts = 32;
constexpr std::size_t kMaxNesting = 32;

// Scans the raw text once, skipping comments and quoted strings so that their dots and brackets do
// not count. Dots are counted per line and reset at each newline, so a line with 33 dots outside
// strings fails. Brackets and braces raise a depth that closers lower and newlines do not reset,
// so 33 openers in a row fail.
std::expected<void, std::string> check_document_shape(std::string_view text) {
    std::size_t dots_on_line = 0;
    std::size_t depth = 0;
    std::size_t i = 0;
    const auto starts = [&](std::string_view token) { return text.substr(i, token.size()) == token; };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {  // comment: to the end of the line
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // Multi-line strings are skipped to the matching triple quote, across any newlines.
        if (starts("\"\"\"") || starts("'''")) {
            const std::string_view close = text.substr(i, 3);
            const auto end = text.find(close, i + 3);
            if (end == std::string_view::npos) return {};  // the parser reports the unterminated string
            i = end + 3;
            continue;
        }
        // Single-line strings end at the matching quote or at the end of the line. Only
        // double-quoted strings honour backslash escapes, so an escaped quote does not end them.
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n') {
                if (c == '"' && text[i] == '\\') ++i;
                ++i;
            }
            ++i;
            continue;
        }
        if (c == '\n') dots_on_line = 0;
        if (c == '.' && ++dots_on_line > kMaxKeyParts) {
            return std::unexpected(fmt::format("a key with more than {} dotted parts", kMaxKeyParts));
        }
        if ((c == '[' || c == '{') && ++depth > kMaxNesting) {
            return std::unexpected(fmt::format("values nested more than {} levels deep", kMaxNesting));
        }
        // The depth > 0 guard keeps an unmatched closer from wrapping the unsigned counter.
        if ((c == ']' || c == '}') && depth > 0) --depth;
        ++i;
    }
    return {};
}

// replace_extension swaps only the last extension, so Config.toml becomes Config.toml.corrupted.
std::filesystem::path corrupted_backup_path(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup.replace_extension("toml.corrupted");
    return backup;
}

// Renames the damaged file. If the rename fails it only logs and returns nullopt, the file stays
// where it was, and callers report no move.
std::optional<MovedAside> move_damaged_file_aside(const std::filesystem::path& path) {
    const std::filesystem::path backup = corrupted_backup_path(path);
    std::error_code ec;
    std::filesystem::rename(path, backup, ec);
    if (ec) {
        log::error(kConfig, "Failed to back up corrupted config from {} to {}: {}", fs::display(path), fs::display(backup),
                   fs::io_error_text(ec));
        return std::nullopt;
    }
    log::error(kConfig,
               "Could not parse {}; moved to {} for inspection. Falling back to defaults; please re-enter your "
               "settings.",
               fs::display(path), fs::display(backup));
    return MovedAside{path, backup};
}

}  // namespace

// Any value other than Video is named Image.
std::string_view bg_mode_name(BgMode mode) { return mode == BgMode::Video ? "Video" : "Image"; }

std::string_view bg_fill_mode_name(BgFillMode mode) {
    switch (mode) {
        case BgFillMode::Tile: return "Tile";
        case BgFillMode::Stretch: return "Stretch";
        case BgFillMode::Fill: return "Fill";
        case BgFillMode::Center: return "Center";
        case BgFillMode::Fit: return "Fit";
    }
    // Reached only for a value outside the enumerators.
    return "Fill";
}

std::string AppConfig::default_manifest_url() { return std::string(build_settings::kDefaultManifestUrl); }

std::string AppConfig::default_update_api_url() { return std::string(build_settings::kDefaultServerUrl) + "/gm"; }

// Unlike a default-constructed AppConfig, this fills in the server and key from build settings,
// starts in video mode, and points the update service at the server's /gm path.
AppConfig AppConfig::production_defaults() {
    AppConfig c;
    c.server_url = std::string(build_settings::kDefaultServerUrl);
    c.aes_key = std::string(build_settings::kDefaultAesKey);
    c.bg_mode = BgMode::Video;
    c.update_api_url = default_update_api_url();
    return c;
}

// Build-time keys take precedence, and lines that fail to parse are skipped. The configured key is
// used only when the build lists none, so a build with keys ignores publisher_key. The result can
// be empty even when publisher_keys_configured is true.
std::vector<crypto::MinisignPublicKey> publisher_keys(const AppConfig& config) {
    std::vector<crypto::MinisignPublicKey> keys;
    for (const auto line : build_settings::kPublisherKeys) {
        if (auto key = crypto::parse_minisign_public_key(line)) keys.push_back(*key);
    }
    if (build_settings::kPublisherKeys.empty() && !config.publisher_key.empty()) {
        if (auto key = crypto::parse_minisign_public_key(config.publisher_key)) keys.push_back(*key);
    }
    return keys;
}

bool publisher_keys_configured(const AppConfig& config) {
    return !build_settings::kPublisherKeys.empty() || !config.publisher_key.empty();
}

std::uint64_t download_limit_bytes(std::uint64_t kib) {
    // kMaxKib is the largest value whose product by 1024 still fits, so anything above it
    // saturates to UINT64_MAX instead of wrapping. 0 stays 0, meaning no limit.
    constexpr std::uint64_t kMaxKib = UINT64_MAX / 1024;
    return kib > kMaxKib ? UINT64_MAX : kib * 1024;
}

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
    // A leading UTF-8 byte order mark is dropped before any other check.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    // The shape check runs before toml::parse, so deeply dotted or nested input never reaches the
    // recursive parser.
    if (auto shape = check_document_shape(text); !shape) return std::unexpected(shape.error());
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // A parse failure becomes a message giving the position where the error begins.
        return std::unexpected(fmt::format("TOML parse error at line {}, column {}: {}", e.source().begin.line,
                                           e.source().begin.column, e.description()));
    }

    const FieldReader r(table);
    AppConfig c;
    std::string error;
    // Fields with no fallback (server_url, aes_key, language, bg_fill_mode, plugins_path,
    // plugin_inject_enabled) are required. Every later take still runs, but only the first error
    // is kept.
    take(r.text("server_url", std::nullopt), c.server_url, error);
    take(r.text("aes_key", std::nullopt), c.aes_key, error);
    take(r.variant<Language>("language", std::nullopt,
                             {Language::English, Language::ZhCn, Language::ZhTw, Language::Ja, Language::Ko},
                             texts::language_name),
         c.language, error);
    // The legacy name is accepted on read. serialize_config writes only bg_pic_path, which
    // migrates the file on the next save.
    take(r.text("bg_pic_path", std::string("assets/pic"), "bg_custom_path"), c.bg_pic_path, error);
    take(r.variant<BgFillMode>("bg_fill_mode", std::nullopt,
                               {BgFillMode::Tile, BgFillMode::Stretch, BgFillMode::Fill, BgFillMode::Center,
                                BgFillMode::Fit},
                               bg_fill_mode_name),
         c.bg_fill_mode, error);
    take(r.unsigned_integer("bg_index", 0), c.bg_index, error);
    // An absent bg_mode reads as Image, while production_defaults uses Video.
    take(r.variant<BgMode>("bg_mode", BgMode::Image, {BgMode::Image, BgMode::Video}, bg_mode_name), c.bg_mode, error);
    take(r.unsigned_integer("bg_video_index", 0), c.bg_video_index, error);
    take(r.text("bg_vid_path", std::string("assets/vid"), "bg_video_custom_path"), c.bg_vid_path, error);
    take(r.text("plugins_path", std::nullopt), c.plugins_path, error);
    take(r.boolean("plugin_inject_enabled", std::nullopt), c.plugin_inject_enabled, error);
    take(r.boolean("game_server_ip_enabled", true), c.game_server_ip_enabled, error);
    take(r.text("update_api_url", std::string()), c.update_api_url, error);
    take(r.text("initial_game_version", std::string(kDefaultGameVersion)), c.initial_game_version, error);
    take(r.text("client_manifest_url", AppConfig::default_manifest_url()), c.client_manifest_url, error);
    take(r.text_list("cf_preferred_nodes", std::vector<std::string>{}), c.cf_preferred_nodes, error);
    take(r.text("publisher_key", std::string()), c.publisher_key, error);
    // The key text is checked only while no earlier field has failed, so the reported error stays
    // the first one.
    if (error.empty() && !c.publisher_key.empty() && !crypto::parse_minisign_public_key(c.publisher_key)) {
        error = "publisher_key: not a minisign public key";
    }
    take(r.unsigned_integer("download_limit_kib", 0), c.download_limit_kib, error);
    take(r.text("proxy", std::string()), c.proxy, error);
    // The proxy text must parse, but the string is stored as written rather than normalised.
    if (error.empty()) {
        if (auto proxy = parse_proxy_setting(c.proxy); !proxy) error = "proxy: " + proxy.error().message();
    }
    // A document with any error yields no configuration at all, never a partial one.
    if (!error.empty()) return std::unexpected(error);
    return c;
}

// Emits one key = value line per field, so parse_config of this text gives back the same
// AppConfig. Booleans and integers are written bare, and text goes through toml_string.
std::string serialize_config(const AppConfig& c) {
    std::string out;
    const auto line = [&out](std::string_view key, const std::string& value) {
        out += fmt::format("{} = {}\n", key, value);
    };
    line("server_url", toml_string(c.server_url));
    line("aes_key", toml_string(c.aes_key));
    line("language", toml_string(texts::language_name(c.language)));
    line("bg_pic_path", toml_string(c.bg_pic_path));
    line("bg_fill_mode", toml_string(bg_fill_mode_name(c.bg_fill_mode)));
    line("bg_index", std::to_string(c.bg_index));
    line("bg_mode", toml_string(bg_mode_name(c.bg_mode)));
    line("bg_video_index", std::to_string(c.bg_video_index));
    line("bg_vid_path", toml_string(c.bg_vid_path));
    line("plugins_path", toml_string(c.plugins_path));
    line("plugin_inject_enabled", c.plugin_inject_enabled ? "true" : "false");
    line("game_server_ip_enabled", c.game_server_ip_enabled ? "true" : "false");
    line("update_api_url", toml_string(c.update_api_url));
    line("initial_game_version", toml_string(c.initial_game_version));
    line("client_manifest_url", toml_string(c.client_manifest_url));
    line("cf_preferred_nodes", toml_string_list(c.cf_preferred_nodes));
    // Written only when set, so files of launchers that know nothing of it stay as they were.
    if (!c.publisher_key.empty()) line("publisher_key", toml_string(c.publisher_key));
    line("download_limit_kib", std::to_string(c.download_limit_kib));
    line("proxy", toml_string(c.proxy));
    return out;
}

// Depends on the working directory at call time, so a directory change between load and save
// targets a different file.
std::expected<std::filesystem::path, std::string> config_path() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(fs::io_error_text(ec));
    std::filesystem::path path = cwd / "Config.toml";
    log::debug(kConfig, "Config file path: {}", fs::display(path));
    return path;
}

namespace {

// load_config, telling in `moved` where a damaged file went.
std::expected<AppConfig, std::string> load_config_noting(std::optional<MovedAside>& moved) {
    // Order matters: missing file first, then size, then reading, UTF-8 and parsing. Only the size
    // and parse failures move the file aside; read and UTF-8 failures leave it in place.
    auto path = config_path();
    if (!path) return std::unexpected(path.error());

    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) {
        log::info(kConfig, "Config file not found at: {}, bootstrapping production defaults", fs::display(*path));
        // The save result is discarded, so the defaults are returned even if the file could not be
        // written.
        AppConfig defaults = AppConfig::production_defaults();
        (void)save_config(defaults);
        return defaults;
    }

    log::info(kConfig, "Loading config from: {}", fs::display(*path));
    // A regular file too big to be a configuration is damaged like any other
    // unusable content; anything that is not a regular file is left alone.
    if (std::filesystem::is_regular_file(*path, ec) && std::filesystem::file_size(*path, ec) > kMaxConfigBytes && !ec) {
        moved = move_damaged_file_aside(*path);
        return std::unexpected(fmt::format("Config parse failed: file larger than {} bytes", kMaxConfigBytes));
    }
    auto text = fs::read_file(*path, kMaxConfigBytes);
    if (!text) return std::unexpected(text.error());
    if (!strings::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));

    auto parsed = parse_config(*text);
    if (!parsed) {
        moved = move_damaged_file_aside(*path);
        return std::unexpected("Config parse failed: " + parsed.error());
    }
    // The raw text is searched, so a legacy name anywhere, even in a comment or a value, triggers
    // this message. It only logs.
    if (text->find("bg_custom_path") != std::string::npos || text->find("bg_video_custom_path") != std::string::npos) {
        log::info(kConfig,
                  "Legacy bg_custom_path / bg_video_custom_path detected; migrating to bg_pic_path / bg_vid_path on "
                  "next save");
    }
    // The URL is logged without user information, and the key only by its length.
    log::info(kConfig, "Config loaded: server_url={}, aes_key_len={}", strings::without_userinfo(parsed->server_url),
              parsed->aes_key.size());
    return parsed;
}

}  // namespace

// A caller of this form is not told whether a file was moved aside.
std::expected<AppConfig, std::string> load_config() {
    std::optional<MovedAside> moved;
    return load_config_noting(moved);
}

// On failure the result keeps a default-constructed AppConfig, the empty set, and moved_aside is
// still filled to tell where a damaged file went.
ConfigAtStart load_config_at_start(std::string_view log_target) {
    ConfigAtStart start;
    auto loaded = load_config_noting(start.moved_aside);
    if (loaded) {
        start.config = std::move(*loaded);
    } else {
        log::warn(log_target, "Failed to load config, using default: {}", loaded.error());
    }
    return start;
}

std::expected<void, std::string> save_config(const AppConfig& config) {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    return save_config_to(*path, config);
}

std::expected<void, std::string> save_config_to(const std::filesystem::path& path, const AppConfig& config) {
    // The document is serialised first and written through fs::write_file_atomically; a write
    // failure's message is passed on unchanged.
    if (auto written = fs::write_file_atomically(path, serialize_config(config)); !written) {
        return std::unexpected(written.error());
    }
    log::info(kConfig, "Config saved to: {}", fs::display(path));
    return {};
}

// The hex text must decode to exactly 32 bytes, that is 64 hex digits. Decoding errors from
// crypto::from_hex pass through unchanged.
std::expected<AesKey, std::string> parse_aes_key(std::string_view text) {
    auto bytes = crypto::from_hex(text);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != 32) {
        return std::unexpected(fmt::format("AES key must decode to exactly 32 bytes (got {})", bytes->size()));
    }
    AesKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::expected<void, std::string> validate_server_settings(std::string_view server_url, std::string_view aes_key) {
    if (server_url.empty()) return std::unexpected(std::string("Server URL must not be empty"));
    if (!server_url.starts_with("http://") && !server_url.starts_with("https://")) {
        return std::unexpected(std::string("Server URL must begin with http:// or https://"));
    }
    if (aes_key.size() != 64) {
        if (aes_key.empty()) return std::unexpected(std::string("AES key must not be empty"));
        return std::unexpected(fmt::format("AES key must be exactly 64 hex characters (got {})", aes_key.size()));
    }
    for (char c : aes_key) {
        if (!crypto::is_hex_digit(c)) {
            return std::unexpected(std::string("AES key must contain only hex characters (0-9, a-f, A-F)"));
        }
    }
    return {};
}

}  // namespace qor::config

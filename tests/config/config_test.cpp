#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/proxy_setting.hpp"
#include "fs/atomic_write.hpp"
#include "strings/utf8.hpp"
#include "test_support.hpp"
#include "support/config_folder.hpp"

using namespace qor;
using namespace qor::config;
using qor::testing::LogRecorder;
using qor::testing::read_text;
using qor::testing::ConfigFolder;
using qor::testing::kRequiredOnlyConfig;
using qor::testing::temporaries_of;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

std::vector<std::string> keys_in_order(const std::string& document) {
    std::vector<std::string> keys;
    std::istringstream in(document);
    for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find(" = ")));
    return keys;
}

}  // namespace

TEST(ConfigLoad, MissingFileIsBootstrappedWithProductionDefaultsInKeyOrder) {
    ConfigFolder f;
    LogRecorder logs;
    auto loaded = load_config();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, AppConfig::production_defaults());
    EXPECT_EQ(loaded->bg_mode, BgMode::Video);
    EXPECT_EQ(loaded->update_api_url, loaded->server_url + "/gm");
    EXPECT_TRUE(loaded->server_url.starts_with("https://"));

    const std::string written = read_text(f.config);
    EXPECT_EQ(keys_in_order(written),
              (std::vector<std::string>{"server_url", "aes_key", "language", "bg_pic_path", "bg_fill_mode",
                                        "bg_index", "bg_mode", "bg_video_index", "bg_vid_path", "plugins_path",
                                        "plugin_inject_enabled", "game_server_ip_enabled", "update_api_url",
                                        "initial_game_version", "client_manifest_url", "cf_preferred_nodes",
                                        "download_limit_kib", "proxy"}));
    EXPECT_NE(written.find("bg_mode = \"Video\""), std::string::npos);
    EXPECT_TRUE(logs.contains_substring("bootstrapping production defaults"));
    EXPECT_TRUE(temporaries_of(f.config).empty());
}

TEST(ConfigLoad, RequiredKeysAloneTakeTheMissingKeyDefaults) {
    ConfigFolder f;
    write_text(f.config, kRequiredOnlyConfig);
    LogRecorder logs;
    auto loaded = load_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->language, Language::English);
    EXPECT_EQ(loaded->bg_fill_mode, BgFillMode::Tile);
    EXPECT_EQ(loaded->plugins_path, "mods");
    EXPECT_FALSE(loaded->plugin_inject_enabled);
    EXPECT_EQ(loaded->bg_mode, BgMode::Image);
    EXPECT_TRUE(loaded->game_server_ip_enabled);
    EXPECT_EQ(loaded->bg_pic_path, "assets/pic");
    EXPECT_EQ(loaded->bg_vid_path, "assets/vid");
    EXPECT_EQ(loaded->update_api_url, "");
    EXPECT_EQ(loaded->initial_game_version, "1.0.2");
    EXPECT_EQ(loaded->client_manifest_url, AppConfig::default_manifest_url());
    EXPECT_TRUE(loaded->cf_preferred_nodes.empty());
    EXPECT_EQ(loaded->download_limit_kib, 0u);
    EXPECT_EQ(loaded->proxy, "");
    EXPECT_TRUE(logs.contains(log::Level::Info, "Config loaded: server_url=http://127.0.0.1:5505, aes_key_len=64"));
}

TEST(ConfigLoad, APasswordInAnAddressNeverReachesTheLog) {
    ConfigFolder f;
    std::string text(kRequiredOnlyConfig);
    text.replace(text.find("http://127.0.0.1:5505"), 21, "http://alice:s3cret@127.0.0.1:5505");
    text += "update_api_url = \"https://bob:hunter2@127.0.0.1:1/gm\"\n";
    write_text(f.config, text);
    LogRecorder logs;
    auto loaded = load_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->server_url, "http://alice:s3cret@127.0.0.1:5505") << "the address itself is kept for the requests";
    EXPECT_TRUE(logs.contains(log::Level::Info, "Config loaded: server_url=http://127.0.0.1:5505, aes_key_len=64"));
    // Any message quoting such an address loses the password on its way out.
    log::warn("test", "could not reach https://bob:hunter2@127.0.0.1:1/gm (and http://x:y@127.0.0.2/)");
    EXPECT_TRUE(logs.contains(log::Level::Warn, "could not reach https://127.0.0.1:1/gm (and http://127.0.0.2/)"));
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    }
}

TEST(ConfigLoad, WindowsEditorArtefactsLoad) {
    ConfigFolder f;
    std::string crlf;
    for (char c : kRequiredOnlyConfig) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    write_text(f.config, "\xEF\xBB\xBF" + crlf);
    auto loaded = load_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->server_url, "http://127.0.0.1:5505");
    EXPECT_EQ(loaded->plugins_path, "mods");
}

// Each row is a damaged document: it must be moved aside and reported.
TEST(ConfigLoad, DamagedFilesAreMovedAsideAndReported) {
    const std::string base(kRequiredOnlyConfig);
    const auto without = [&](std::string_view key) {
        std::string out;
        std::istringstream in(base);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with(key)) out += line + "\n";
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string document;
        std::string error_part;
    } cases[] = {
        {"missing plugins_path", without("plugins_path"), "missing field `plugins_path`"},
        {"legacy and current name", base + "bg_pic_path = \"a\"\nbg_custom_path = \"b\"\n", "duplicate field"},
        {"video legacy and current name", base + "bg_vid_path = \"a\"\nbg_video_custom_path = \"b\"\n",
         "duplicate field"},
        {"key twice", base + "language = \"Ja\"\n", "TOML parse error"},
        {"wrong type", base + "bg_index = \"three\"\n", "invalid type"},
        {"negative index", base + "bg_video_index = -1\n", "expected u64"},
        {"unknown variant", without("language") + "language = \"french\"\n", "unknown variant `french`"},
        {"variant case", without("bg_fill_mode") + "bg_fill_mode = \"fill\"\n", "unknown variant `fill`"},
        {"not toml", "this is = = not toml", "TOML parse error"},
        {"publisher key that is not one", base + "publisher_key = \"RWQnot-a-key\"\n", "publisher_key: not a minisign public key"},
        {"negative limit", base + "download_limit_kib = -4096\n", "expected u64"},
        {"limit as text", base + "download_limit_kib = \"4 MiB\"\n", "invalid type"},
        {"limit past 64 bits", base + "download_limit_kib = 99999999999999999999\n", "TOML parse error"},
        {"fractional limit", base + "download_limit_kib = 1.5\n", "invalid type"},
        {"proxy of another scheme", base + "proxy = \"ftp://127.0.0.1:21\"\n", "proxy: "},
        {"proxy without a port", base + "proxy = \"http://127.0.0.1\"\n", "needs a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFolder f;
        write_text(f.backup, "old backup");
        write_text(f.config, c.document);
        LogRecorder logs;
        auto loaded = load_config();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with("Config parse failed: ")) << loaded.error();
        EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
        EXPECT_FALSE(std::filesystem::exists(f.config));
        EXPECT_EQ(read_text(f.backup), c.document);
        EXPECT_TRUE(logs.contains(log::Level::Error,
                                  "Could not parse " + f.config.string() + "; moved to " + f.backup.string() +
                                      " for inspection. Falling back to defaults; please re-enter your settings."));
    }
}

TEST(ConfigLoad, UnreadableFileIsLeftUntouched) {
    ConfigFolder f;
    std::filesystem::create_directory(f.config);
    auto loaded = load_config();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(loaded.error().starts_with("Config parse failed"));
    EXPECT_TRUE(std::filesystem::is_directory(f.config));
    EXPECT_FALSE(std::filesystem::exists(f.backup));
}

TEST(ConfigLoad, AStartSaysWhereADamagedFileWentAndOnlyThen) {
    struct Case {
        std::string name;
        std::function<void(const ConfigFolder&)> plant;
        bool moved;
    } cases[] = {
        {"damaged", [](const ConfigFolder& f) { write_text(f.config, "this is = = not toml"); }, true},
        {"a required key missing", [](const ConfigFolder& f) { write_text(f.config, "server_url = \"x\"\n"); }, true},
        {"valid", [](const ConfigFolder& f) { write_text(f.config, kRequiredOnlyConfig); }, false},
        {"missing: created", [](const ConfigFolder&) {}, false},
        {"not a file: left alone", [](const ConfigFolder& f) { std::filesystem::create_directory(f.config); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFolder f;
        c.plant(f);
        LogRecorder logs;
        const ConfigAtStart start = load_config_at_start("test");
        ASSERT_EQ(start.moved_aside.has_value(), c.moved);
        if (!c.moved) continue;
        EXPECT_EQ(start.moved_aside->from, f.config);
        EXPECT_EQ(start.moved_aside->to, f.backup);
        EXPECT_EQ(start.config, AppConfig{});
        EXPECT_TRUE(std::filesystem::exists(f.backup));
        EXPECT_TRUE(logs.contains_substring("Failed to load config, using default: Config parse failed: "));
    }
}

TEST(ConfigLoad, LegacyKeysMigrateOnNextSave) {
    const std::string legacy_message =
        "Legacy bg_custom_path / bg_video_custom_path detected; migrating to bg_pic_path / bg_vid_path on next save";
    struct Case {
        std::string name;
        std::string extra;
        std::string pic, vid;
        bool logged;
    } cases[] = {
        {"legacy picture key", "bg_custom_path = \"old/pics\"\n", "old/pics", "assets/vid", true},
        {"legacy video key", "bg_video_custom_path = \"old/vids\"\n", "assets/pic", "old/vids", true},
        {"legacy text in a comment only", "# was bg_custom_path before\n", "assets/pic", "assets/vid", true},
        {"legacy text inside a value", "bg_pic_path = \"bg_custom_path\"\n", "bg_custom_path", "assets/vid", true},
        {"no legacy text", "", "assets/pic", "assets/vid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFolder f;
        write_text(f.config, std::string(kRequiredOnlyConfig) + c.extra);
        LogRecorder logs;
        auto loaded = load_config();
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->bg_pic_path, c.pic);
        EXPECT_EQ(loaded->bg_vid_path, c.vid);
        EXPECT_EQ(logs.contains(log::Level::Info, legacy_message), c.logged);

        ASSERT_TRUE(save_config(*loaded).has_value());
        const std::string saved = read_text(f.config);
        EXPECT_EQ(saved.find("bg_custom_path ="), std::string::npos);
        EXPECT_EQ(saved.find("bg_video_custom_path"), std::string::npos);
        EXPECT_NE(saved.find("bg_pic_path = \"" + c.pic + "\""), std::string::npos);
        EXPECT_EQ(parse_config(saved), loaded);
    }
}

TEST(ConfigSave, RoundTripsEveryFieldIncludingAwkwardText) {
    AppConfig c = AppConfig::production_defaults();
    c.server_url = "http://host:1/\"quoted\"\\path";
    c.language = Language::Ko;
    c.bg_pic_path = "C:\\Games\\Morvane\\pic\t\u00e9";
    c.bg_fill_mode = BgFillMode::Center;
    c.bg_index = 18446744073709551615ull >> 1;
    c.bg_video_index = 3;
    c.plugins_path = "";
    c.game_server_ip_enabled = false;
    c.cf_preferred_nodes = {"104.16.0.1", "edge.example:8443", "line\nbreak"};
    EXPECT_EQ(parse_config(serialize_config(c)), c);
    // The publisher's key is written only when set, and then read back as a key.
    EXPECT_EQ(serialize_config(c).find("publisher_key"), std::string::npos);
    const auto keys = crypto::minisign_generate(std::nullopt);
    ASSERT_TRUE(keys.has_value());
    c.publisher_key = crypto::minisign_public_key_line(keys->public_key);
    EXPECT_EQ(parse_config(serialize_config(c)), c);
    ASSERT_EQ(publisher_keys(c).size(), 1u);
    EXPECT_EQ(publisher_keys(c).front(), keys->public_key);
}

TEST(ConfigSave, FailureIsReportedAndOldFileKept) {
    ConfigFolder f;
    // A name so long that no temporary can be made beside it.
    const auto target = f.dir.path() / std::string(250, 'c');
    write_text(target, kRequiredOnlyConfig);
    EXPECT_FALSE(save_config_to(target, AppConfig{}).has_value());
    EXPECT_EQ(read_text(target), kRequiredOnlyConfig);
}

TEST(AesKey, DecodesExactly32Bytes) {
    struct Case {
        std::string key;
        std::string error;  // empty: valid
    } cases[] = {
        {std::string(64, 'a'), ""},
        {"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff", ""},
        {std::string(63, 'a'), "Odd number of digits"},
        {std::string(66, 'b'), "AES key must decode to exactly 32 bytes (got 33)"},
        {std::string(62, 'c'), "AES key must decode to exactly 32 bytes (got 31)"},
        {std::string(63, 'a') + "g", "Invalid character 'g' at position 63"},
        {"", "AES key must decode to exactly 32 bytes (got 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto key = parse_aes_key(c.key);
        if (c.error.empty()) {
            ASSERT_TRUE(key.has_value()) << key.error();
        } else {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error(), c.error);
        }
    }
    EXPECT_EQ((*parse_aes_key("ff" + std::string(62, '0')))[0], 0xff);
}

TEST(ServerSettings, ChecksRunInOrderAndFirstFailureWins) {
    const std::string good_key(64, 'f');
    struct Case {
        std::string url, key, error;
    } cases[] = {
        {"", "", "Server URL must not be empty"},
        {"", "bad", "Server URL must not be empty"},
        {"ftp://host", good_key, "Server URL must begin with http:// or https://"},
        {"HTTP://host", good_key, "Server URL must begin with http:// or https://"},
        {"https://host", "", "AES key must not be empty"},
        {"https://host", std::string(63, 'a'), "AES key must be exactly 64 hex characters (got 63)"},
        {"http://host", std::string(62, 'a') + "\u00e9", "AES key must contain only hex characters (0-9, a-f, A-F)"},
        {"http://host", std::string(63, 'a') + "g", "AES key must contain only hex characters (0-9, a-f, A-F)"},
        // 64 characters, one of them two bytes long: the byte length decides.
        {"http://host", std::string(63, 'a') + "\u00e9", "AES key must be exactly 64 hex characters (got 65)"},
        {"http://host:5505", good_key, ""},
        {"https://host", std::string(32, 'A') + std::string(32, '0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.key);
        auto result = validate_server_settings(c.url, c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(Language, NamesRoundTripAndErrorsListAllFive) {
    const std::string defaults = serialize_config(AppConfig{});
    const std::string line = "language = \"ZhCn\"";
    ASSERT_NE(defaults.find(line), std::string::npos);
    const auto with_language = [&](std::string_view name) {
        std::string text = defaults;
        return text.replace(text.find(line), line.size(), fmt::format("language = \"{}\"", name));
    };
    for (Language l : texts::kAllLanguages) {
        const auto loaded = parse_config(with_language(texts::language_name(l)));
        ASSERT_TRUE(loaded.has_value()) << texts::language_name(l) << ": " << loaded.error();
        EXPECT_EQ(loaded->language, l);
    }
    auto bad = parse_config(with_language("zhcn"));
    ASSERT_FALSE(bad.has_value());
    for (std::string_view name : {"English", "ZhCn", "ZhTw", "Ja", "Ko"}) {
        EXPECT_NE(bad.error().find(name), std::string::npos) << name;
    }
}

TEST(ProxySetting, ReadsWhatPlayersWriteAndRefusesTheRest) {
    using Mode = ProxySetting::Mode;
    using Kind = ProxySetting::Kind;
    struct Case {
        std::string text;
        Mode mode;
        Kind kind;
        std::string host;
        std::uint16_t port;
        std::string user, password, stored;
    } cases[] = {
        {"", Mode::System, Kind::Http, "", 0, "", "", ""},
        {"  DIRECT ", Mode::Direct, Kind::Http, "", 0, "", "", "direct"},
        {"http://127.0.0.1:8888", Mode::Address, Kind::Http, "127.0.0.1", 8888, "", "", "http://127.0.0.1:8888"},
        {"socks5h://Proxy.Example:1080/", Mode::Address, Kind::Socks5h, "proxy.example", 1080, "", "",
         "socks5h://proxy.example:1080"},
        {"HTTP://alice:p%40ss:w@[::1]:3128", Mode::Address, Kind::Http, "::1", 3128, "alice", "p@ss:w",
         "http://alice@[::1]:3128"},
        {"socks5h://b%20ob@127.0.0.1:1", Mode::Address, Kind::Socks5h, "127.0.0.1", 1, "b ob", "",
         "socks5h://b%20ob@127.0.0.1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto proxy = parse_proxy_setting(c.text);
        ASSERT_TRUE(proxy.has_value()) << proxy.error().message();
        EXPECT_EQ(proxy->mode, c.mode);
        EXPECT_EQ(proxy->kind, c.kind);
        EXPECT_EQ(proxy->host, c.host);
        EXPECT_EQ(proxy->port, c.port);
        EXPECT_EQ(proxy->user, c.user);
        EXPECT_EQ(proxy->password, c.password);
        EXPECT_EQ(proxy->stored(), c.stored);
        EXPECT_EQ(proxy->shown().find("alice"), std::string::npos);
        // What is stored reads back as the same proxy, less the password.
        auto again = parse_proxy_setting(proxy->stored());
        ASSERT_TRUE(again.has_value());
        auto expected = *proxy;
        expected.password.clear();
        EXPECT_EQ(*again, expected);
    }
    using Problem = ProxyProblem::Kind;
    const struct {
        std::string text;
        Problem problem;
        std::string character;  // named by a HostCharacter problem
    } refused[] = {
        {"socks4://127.0.0.1:1080", Problem::Scheme, ""},
        {"https://127.0.0.1:443", Problem::Scheme, ""},
        {"127.0.0.1:8080", Problem::Scheme, ""},
        {"http://127.0.0.1", Problem::NoPort, ""},
        {"http://127.0.0.1:0", Problem::PortRange, ""},
        {"http://127.0.0.1:65536", Problem::PortRange, ""},
        {"http://:8080", Problem::NoHost, ""},
        {"http://host:80/path", Problem::Path, ""},
        {"http://:secret@host:80", Problem::PasswordWithoutUser, ""},
        {"http://ho st:80", Problem::HostCharacter, " "},
        {"http://代理.example:80", Problem::HostCharacter, "代"},
        {"http://a%zz@host:80", Problem::LoginEscape, ""},
        {"http://alice:se cret@host:80", Problem::LoginCharacter, ""},
        {"http://[::1:80", Problem::BrokenIpv6, ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const auto proxy = parse_proxy_setting(c.text);
        ASSERT_FALSE(proxy.has_value());
        EXPECT_EQ(proxy.error().kind, c.problem);
        EXPECT_EQ(proxy.error().character, c.character);
        EXPECT_EQ(proxy.error().message().find("secret"), std::string::npos);
        // The player reads why in the language of the settings page, the
        // log and the command line the English sentence.
        for (const texts::Language language : texts::kAllLanguages) {
            const std::string words = proxy_problem_text(proxy.error(), texts::status_texts_for(language));
            EXPECT_TRUE(strings::is_valid_utf8(words)) << words;
            EXPECT_EQ(words.find("secret"), std::string::npos);
            if (language != texts::Language::English) {
                EXPECT_EQ(words.find("a proxy"), std::string::npos) << words;
            }
            if (!c.character.empty()) {
                EXPECT_NE(words.find(c.character), std::string::npos) << words;
            }
        }
    }
}

TEST(ConfigSave, DownloadLimitAndProxyRoundTripAndTheLimitSaturates) {
    AppConfig c = AppConfig::production_defaults();
    c.download_limit_kib = 4096;
    c.proxy = "socks5h://alice@127.0.0.1:1080";
    const std::string document = serialize_config(c);
    EXPECT_NE(document.find("download_limit_kib = 4096\n"), std::string::npos);
    EXPECT_EQ(parse_config(document), c);
    EXPECT_EQ(download_limit_bytes(c), 4096u * 1024u);
    EXPECT_EQ(download_limit_bytes(UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(download_limit_bytes(0), 0u);
}

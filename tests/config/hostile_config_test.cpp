// A Config.toml crafted or placed to hurt: every start must survive it, set
// a damaged file aside, leave what is not a file alone, and start with the
// empty defaults. Each case runs in a child process with a small stack and a
// memory limit, so a regression fails its row instead of the runner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/app_config.hpp"
#include "support/child_process.hpp"
#include "test_support.hpp"

using namespace qor;
using qor::testing::ChildLimits;
using qor::testing::run_in_child;
using qor::testing::ScopedCwd;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

constexpr std::string_view kValid =
    "server_url = \"https://a.example\"\naes_key = \"k\"\nlanguage = \"English\"\nbg_fill_mode = \"Fill\"\n"
    "plugins_path = \"plugins\"\nplugin_inject_enabled = true\n";

std::string dotted_key(std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key + " = 1\n";
}

enum class Outcome {
    MovedAside,  // damaged: renamed to Config.toml.corrupted, empty defaults
    LeftAlone,   // not a readable regular file: untouched, empty defaults
};

}  // namespace

TEST(HostileConfig, EveryCraftedFileStartsWithTheEmptyDefaults) {
    struct Case {
        std::string attack;
        std::function<void(const std::filesystem::path&)> plant;
        Outcome outcome;
    } cases[] = {
        {"a key of 40 000 dotted parts (overflowed the parser's stack)",
         [](const auto& p) { write_text(p, std::string(kValid) + dotted_key(40000)); }, Outcome::MovedAside},
        {"a key of 4 000 dotted parts on a 1 MiB stack, as on Windows",
         [](const auto& p) { write_text(p, std::string(kValid) + dotted_key(4000)); }, Outcome::MovedAside},
        {"arrays nested 20 000 deep",
         [](const auto& p) {
             write_text(p, std::string(kValid) + "x = " + std::string(20000, '[') + std::string(20000, ']') + "\n");
         },
         Outcome::MovedAside},
        {"inline tables nested 20 000 deep",
         [](const auto& p) {
             std::string v;
             for (int i = 0; i < 20000; ++i) v += "{a=";
             v += "1";
             v += std::string(20000, '}');
             write_text(p, std::string(kValid) + "x = " + v + "\n");
         },
         Outcome::MovedAside},
        {"a 3 MiB file", [](const auto& p) { write_text(p, std::string(kValid) + "# " + std::string(3 << 20, 'x')); },
         Outcome::MovedAside},
        {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         Outcome::LeftAlone},
        {"a FIFO nobody writes to", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Outcome::LeftAlone},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, Outcome::LeftAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        TempDir dir;
        const auto config = dir / "Config.toml";
        const auto backup = dir / "Config.toml.corrupted";
        c.plant(config);
        const auto kind_before = std::filesystem::symlink_status(config).type();

        const auto outcome = run_in_child(
            [&] {
                ScopedCwd cwd(dir.path());
                const config::ConfigAtStart start = config::load_config_at_start("test");
                if (start.config != config::AppConfig{}) return 3;
                // The player is told exactly when a file was moved aside.
                return start.moved_aside.has_value() == (c.outcome == Outcome::MovedAside) ? 0 : 4;
            },
            ChildLimits{512ull << 20, 1 << 20, std::chrono::seconds(20)});
        ASSERT_TRUE(outcome.ok()) << outcome.describe();

        if (c.outcome == Outcome::MovedAside) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(config)));
            EXPECT_TRUE(std::filesystem::exists(backup));
        } else {
            EXPECT_EQ(std::filesystem::symlink_status(config).type(), kind_before);
            EXPECT_FALSE(std::filesystem::exists(backup));
        }
    }
}

TEST(HostileConfig, AFlatConfigurationStillLoads) {
    // The shape check must not refuse what a real configuration holds:
    // dotted version texts and addresses inside strings, comments with dots.
    TempDir dir;
    write_text(dir / "Config.toml", std::string(kValid) +
                                        "# v1.0.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31.32.33\n"
                                        "initial_game_version = \"1.0.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31.32.33\"\n"
                                        "cf_preferred_nodes = [\"104.16.1.1\", 'cdn.a.b.c.example']\n");
    ScopedCwd cwd(dir.path());
    const auto loaded = config::load_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->cf_preferred_nodes.size(), 2u);
    EXPECT_TRUE(loaded->initial_game_version.ends_with(".33"));
}

#include <gtest/gtest.h>

#include <cstdlib>

#include "log/log.hpp"
#include "test_support.hpp"

TEST(Logging, LineCarriesTimestampLevelTargetAndMessage) {
    const std::string plain = qor::log::format_line(qor::log::Level::Info, "qor_launcher", "QOR Launcher starting...", false);
    EXPECT_TRUE(plain.ends_with(" INFO qor_launcher: QOR Launcher starting...\n")) << plain;
    EXPECT_EQ(plain[4], '-');
    EXPECT_EQ(plain[10], 'T');
    EXPECT_NE(plain.find("Z "), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    const std::string coloured = qor::log::format_line(qor::log::Level::Warn, "qor_launcher::config", "x", true);
    EXPECT_NE(coloured.find('\x1b'), std::string::npos);
    EXPECT_NE(coloured.find("WARN"), std::string::npos);
}

TEST(Logging, NoColorDecidesColour) {
    struct Case {
        const char* value;  // nullptr: unset
        bool colour;
    } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("NO_COLOR", c.value, 1);
        } else {
            unsetenv("NO_COLOR");
        }
        EXPECT_EQ(qor::log::colour_wanted_from_environment(), c.colour) << (c.value ? c.value : "(unset)");
    }
    unsetenv("NO_COLOR");
}

TEST(Logging, DebugRecordsAreDropped) {
    qor::log::init(false);
    qor::testing::LogRecorder logs;
    qor::log::debug("qor_launcher::config", "Config file path: {}", "/x");
    qor::log::info("qor_launcher", "kept");
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "kept");
}

TEST(Logging, OutsideTextCannotForgeLinesOrDriveTheTerminal) {
    struct Case {
        std::string message;
        std::string logged;
    } cases[] = {
        {"plain text, 中文 and £", "plain text, 中文 and £"},
        {"key\n2026-01-01T00:00:00Z  INFO qor_launcher: forged", "key\\n2026-01-01T00:00:00Z  INFO qor_launcher: forged"},
        {"colour \x1b[31mred\x1b[0m", "colour \\x1b[31mred\\x1b[0m"},
        {"cr\rtab\tdel\x7f", "cr\\rtab\\tdel\\x7f"},
        {"c1 csi \xc2\x9b" "2J", "c1 csi \\u{009b}2J"},
    };
    for (const auto& c : cases) {
        qor::testing::LogRecorder logs;
        qor::log::warn("qor_launcher", "{}", c.message);
        const auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.logged);
        EXPECT_EQ(qor::log::escape_controls(c.message), c.logged);
    }
}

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

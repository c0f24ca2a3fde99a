/*
 * Checks account::server_error_text on each known error key and on a set of other replies: a known
 * key selects its own text and logs nothing, while every other reply selects OperationFailed and
 * logs exactly one warning. In these cases only rate_limit_exceeded, made of lowercase letters and
 * underscores, is quoted in that warning. Every other reply appears only as its byte count,
 * including a known key in different case, an empty reply, an embedded newline, a terminal escape
 * and an echoed request carrying a password digest.
 */
#include <gtest/gtest.h>

#include "account/server_errors.hpp"
#include "test_support.hpp"

using namespace qor;

TEST(ServerErrorKeys, EachKeySelectsItsTextAndOnlyKeyShapedRepliesReachTheLog) {
    using texts::Text;
    // A warning of nullopt means the reply must leave no log record at all.
    struct Case {
        std::string reply;
        Text text;
        std::optional<std::string> warning;  // none: nothing logged
    } cases[] = {
        {"invalid_username", Text::InvalidUsername, std::nullopt},
        {"invalid_password", Text::InvalidPasswordFormat, std::nullopt},
        {"invalid_qq", Text::InvalidQq, std::nullopt},
        {"user_exists", Text::UserExists, std::nullopt},
        {"wrong_credentials", Text::WrongCredentials, std::nullopt},
        {"account_banned", Text::AccountBanned, std::nullopt},
        {"registration_closed", Text::RegistrationClosed, std::nullopt},
        {"rate_limit_exceeded", Text::OperationFailed, "Unknown server error key: rate_limit_exceeded"},
        {"Wrong_Credentials", Text::OperationFailed, "Unknown server error key: (a reply of 17 bytes, not shown)"},
        {"1|T", Text::OperationFailed, "Unknown server error key: (a reply of 3 bytes, not shown)"},
        {"", Text::OperationFailed, "Unknown server error key: (a reply of 0 bytes, not shown)"},
        // A reply that would forge a log line or colour the terminal.
        {"x\n2026-01-01T00:00:00Z INFO qor_launcher: fake", Text::OperationFailed,
         "Unknown server error key: (a reply of 46 bytes, not shown)"},
        {"\x1b[31mred", Text::OperationFailed, "Unknown server error key: (a reply of 8 bytes, not shown)"},
        // An echoed request carries the password digest; it never reaches the log.
        {"login|alice|5f4dcc3b5aa765d61d8327deb882cf99|AA", Text::OperationFailed,
         "Unknown server error key: (a reply of 47 bytes, not shown)"},
    };
    // Each case gets its own LogRecorder, so records from earlier cases never count, and
    // SCOPED_TRACE names the failing reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        qor::testing::LogRecorder logs;
        EXPECT_EQ(account::server_error_text(c.reply), c.text);
        const auto records = logs.records();
        if (!c.warning) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // ASSERT rather than EXPECT, so records[0] is never read from an empty list.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message, *c.warning);
    }
}

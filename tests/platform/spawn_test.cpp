#include <gtest/gtest.h>

#include "fake_game.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

using qor::platform::quote_windows_argument;
using qor::platform::spawn_detached;
using qor::testing::install_fake_game;
using qor::testing::read_text;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::wait_for_record;
using qor::testing::write_text;

TEST(Spawn, ArgumentsPassUnchangedAndExtraEnvironmentOverrides) {
    ScopedEnv stale("QOR_PLUGIN_ENABLED", "stale");
    ScopedEnv kept("QOR_TEST_INHERITED", "kept");
    ScopedEnv absent("QOR_PLUGIN_PATH", std::nullopt);
    TempDir dir;
    const auto exe = install_fake_game(dir.path());
    const auto pid = spawn_detached({exe, {"a b", "", "\"q\" \\", "ü"}, {{"QOR_PLUGIN_ENABLED", "1"}, {"GAME_SERVER_IP", "=x="}}});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_EQ(wait_for_record(dir.path()),
              "argc=5\narg1=a b\narg2=\narg3=\"q\" \\\narg4=ü\nGAME_SERVER_IP==x=\nQOR_PLUGIN_ENABLED=1\n"
              "!QOR_PLUGIN_PATH\n!QOR_POLICY_TOKEN\nQOR_TEST_INHERITED=kept\nready\n");
}

TEST(Spawn, FailureGivesTheSystemErrorText) {
    TempDir dir;
    const auto missing = spawn_detached({dir / "QOR.exe", {}, {}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, WindowsProgramRunsThroughWineWhenAvailable) {
    TempDir dir, bin;
    write_text(dir / "QOR.exe", std::string("MZ\x90\0\x03", 5));
    std::filesystem::permissions(dir / "QOR.exe", std::filesystem::perms::owner_all);
    // A stand-in for wine that records what it was asked to run.
    write_text(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/wine-args.tmp\"\n"
                             "mv \"$(dirname \"$0\")/wine-args.tmp\" \"$(dirname \"$0\")/wine-args\"\n");
    std::filesystem::permissions(bin / "wine", std::filesystem::perms::owner_all);

    {
        ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
        ASSERT_TRUE(spawn_detached({dir / "QOR.exe", {"tok en"}, {}}).has_value());
    }
    std::string args;
    for (int i = 0; i < 500 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        args = read_text(bin / "wine-args");
    }
    EXPECT_EQ(args, (dir / "QOR.exe").string() + "\ntok en\n");

    // Without wine the file is not something this system can run.
    ScopedEnv path("PATH", (dir / "empty").string());
    const auto direct = spawn_detached({dir / "QOR.exe", {"tok"}, {}});
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error(), "Exec format error (os error 8)");
}

TEST(WindowsCommandLine, ArgumentsSurviveTheStandardParser) {
    struct Case {
        std::string argument, quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\path\)", R"(C:\path\)"},                  // no quoting: backslashes are literal
        {R"(C:\my path\)", R"("C:\my path\\")"},         // a trailing run precedes the closing quote
        {R"(a\"b)", R"("a\\\"b")"},                      // backslash before a quote
        {R"(a\\b c)", R"("a\\b c")"},                    // backslashes not before a quote stay single
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
    }
}

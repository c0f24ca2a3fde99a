// qor-cli's progress bar fitted to the terminal's width.
#include <gtest/gtest.h>

#include <cstdio>

#include "progress_display.hpp"
#include "strings/utf8.hpp"

using qor::cli::ProgressDisplay;
using qor::strings::column_count;

namespace {

// An install's status line as the updater words it (about 110 columns).
const std::string kInstalling =
    "正在下载并安装本体 (3/10) · 12.5 MB / 2.9 GB · 4.2 MB/s · 剩余 11分32秒 · 节点 127.0.0.2, 127.0.0.3, 127.0.0.4";
// The same on the console, at its longest.
const std::string kConsoleInstalling = "下载 10/10 · 1.21 GB / 3.40 GB · 12.3 MB/s · 剩 12分59秒";

}  // namespace

TEST(ProgressLine, FitsTheTerminalKeepingThePercentageAndNarrowingTheBarBeforeTheStatusIsCut) {
    const struct {
        int columns;
        float fraction;
        std::string status;
        std::string line;  // expected exactly
    } cases[] = {
        {40, 0.45f, "Downloading 3/8", "[####------]  45% Downloading 3/8"},
        {40, 0.45f, "正在下载游戏本体 3/8", "[####------]  45% 正在下载游戏本体 3/8"},
        // A wide character that would straddle the cut is left out.
        {40, 0.45f, "ab正在下载游戏本体文件中请稍候片刻", "[##---]  45% ab正在下载游戏本体文件..."},
        // The console's download line keeps its speed and time left at 80 columns.
        {80, 0.42f, kConsoleInstalling, "[####------]  42% " + kConsoleInstalling},
        {80, 1.0f, kInstalling, "[#####] 100% 正在下载并安装本体 (3/10) · 12.5 MB / 2.9 GB · 4.2 MB/s · 剩余 ..."},
        {120, 0.0f, kInstalling,
         "[-----]   0% 正在下载并安装本体 (3/10) · 12.5 MB / 2.9 GB · 4.2 MB/s · 剩余 11分32秒 · 节点 127.0.0.2, "
         "127.0.0.3, 12..."},
        {200, 0.5f, kInstalling, "[###############---------------]  50% " + kInstalling},
        {80, 0.5f, "short", "[###############---------------]  50% short"},
        {80, 0.5f, "", "[###############---------------]  50%"},
        // Narrow terminals: the bar gives up cells before the percentage goes.
        {20, 0.5f, "Downloading", "[###--]  50% Dow..."},
        {16, 0.5f, "Downloading", "[###--]  50%"},
        {10, 0.5f, "Downloading", "50%"},
        // Control characters in outside text cannot drive the terminal.
        {80, 0.5f, "core file a\x1b[2Jb\r\n\xC2\x9B" "c", "[###############---------------]  50% core file a?[2Jb???c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns: " + c.status);
        const std::string line = ProgressDisplay::fit_line(c.status, c.fraction, c.columns);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(column_count(line), static_cast<std::size_t>(c.columns - 1)) << "the last column stays free";
        EXPECT_TRUE(qor::strings::is_valid_utf8(line));
    }
}

TEST(ProgressLine, PrintedLinesGoAboveTheBarWhichIsDrawnAgain) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        ProgressDisplay display(true, [] { return 40; }, stream);
        display.print("before");
        display.show("Downloading 3/8", 0.45f);
        display.show("Downloading 3/8", 0.45f);  // unchanged: not drawn again
        display.print("a log line\n");
        display.show("Done", 1.0f);
    }  // the bar's line is ended
    std::rewind(stream);
    std::string written;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) written.append(buffer, n);
    std::fclose(stream);
    EXPECT_EQ(written,
              "before\n"
              "\r\x1b[2K[####------]  45% Downloading 3/8"
              "\r\x1b[2Ka log line\n[####------]  45% Downloading 3/8"
              "\r\x1b[2K[####################] 100% Done\n");
}

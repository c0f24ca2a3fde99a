/*
 * Checks safe_archive_path against a table of entry names, each of which either maps to a relative
 * path with "/" separators or is refused with the message the player sees. Backslashes count as
 * separators, and "." parts and repeated separators drop out, so a name that reduces to nothing
 * gets the empty-path message. Refused names include any ".." part, rooted, drive and share forms,
 * any colon, reserved device names in any letter case and with any extension, parts that end in a
 * dot or a space, "*" and a tab. Names that only begin like a device name are kept.
 */
#include <gtest/gtest.h>

#include "archive/archive_path.hpp"
#include "support/archive_words.hpp"

using qor::archive::safe_archive_path;

TEST(SafeArchivePath, KeepsPlainNamesAndRefusesEverythingElse) {
    // The message for a name that reduces to nothing, such as "." or "./.".
    constexpr std::string_view kEmpty = "空的压缩包文件路径";
    struct Case {
        std::string name;
        std::string expected;  // the relative path with "/", or the error
    } cases[] = {
        {"Script.zpk", "Script.zpk"},
        {"data/maps/world.dat", "data/maps/world.dat"},
        {"data\\maps\\world.dat", "data/maps/world.dat"},
        {"./data/x.txt", "data/x.txt"},
        {"a//b/./c", "a/b/c"},
        {"数据/脚本.zpk", "数据/脚本.zpk"},
        {".hidden", ".hidden"},
        {"com10.txt", "com10.txt"},
        {"console.log", "console.log"},
        {"nulls/x", "nulls/x"},
        {"", std::string(kEmpty)},
        {".", std::string(kEmpty)},
        {"./.", std::string(kEmpty)},
        {"../x", "非法压缩包路径: ../x"},
        {"a/../b", "非法压缩包路径: a/../b"},
        {"a/../../x", "非法压缩包路径: a/../../x"},
        {"a\\..\\..\\x", "非法压缩包路径: a\\..\\..\\x"},
        {"/abs", "非法压缩包路径: /abs"},
        {"\\abs", "非法压缩包路径: \\abs"},
        {"C:\\x", "非法压缩包路径: C:\\x"},
        {"c:/x", "非法压缩包路径: c:/x"},
        {"C:x", "非法压缩包路径: C:x"},
        {"\\\\server\\share\\x", "非法压缩包路径: \\\\server\\share\\x"},
        {"//server/share/x", "非法压缩包路径: //server/share/x"},
        {"\\\\?\\C:\\x", "非法压缩包路径: \\\\?\\C:\\x"},
        {"a:b", "非法压缩包路径: a:b"},
        {"file.txt:stream", "非法压缩包路径: file.txt:stream"},
        {"CON", "非法压缩包路径: CON"},
        {"data/nul.txt", "非法压缩包路径: data/nul.txt"},
        {"Aux.tar.gz", "非法压缩包路径: Aux.tar.gz"},
        {"prn", "非法压缩包路径: prn"},
        {"COM1", "非法压缩包路径: COM1"},
        {"lpt9.log", "非法压缩包路径: lpt9.log"},
        {"con .txt", "非法压缩包路径: con .txt"},
        {"name.", "非法压缩包路径: name."},
        {"dir /x", "非法压缩包路径: dir /x"},
        {"...", "非法压缩包路径: ..."},
        {"a*b", "非法压缩包路径: a*b"},
        {"tab\there", "非法压缩包路径: tab\there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = safe_archive_path(c.name);
        // An error is turned into the player's words, so that one string comparison covers both
        // outcomes.
        const std::string got = mapped ? mapped->generic_string() : qor::testing::words_of(mapped.error());
        EXPECT_EQ(got, c.expected);
        if (mapped) {
            // Every accepted name must also come back as a relative path.
            EXPECT_TRUE(mapped->is_relative());
        }
    }
}

// The installed version the jobs start from: the version file, else the
// configured version, else the built-in one.
#include <gtest/gtest.h>

#include "archive/state_files.hpp"
#include "test_support.hpp"
#include "updater/client_version.hpp"

using qor::archive::client_version_path;
using qor::testing::TempDir;
using qor::testing::write_text;
using qor::updater::read_client_version;

// Every expected value is trimmed of ASCII and Unicode whitespace; a file that is missing, blank
// or not valid UTF-8 yields the trimmed fallback, and when that is blank too the result is 1.0.2.
TEST(ClientVersion, ReadsTrimmedContentOrFallsBack) {
    struct Case {
        std::string name;
        std::optional<std::string> file;  // nullopt: no file
        std::string fallback, expected;
    } cases[] = {
        {"spaces and CRLF", "  1.2.3 \r\n", "9.9.9", "1.2.3"},
        {"unicode spaces", "\u3000\u00a02.0.0\u2028", "9.9.9", "2.0.0"},
        {"missing file", std::nullopt, " 1.0.7 ", "1.0.7"},
        {"blank file, blank fallback", " \n\t", "  ", "1.0.2"},
        {"empty file, empty fallback", "", "", "1.0.2"},
        {"invalid utf-8", "1.0\xff", "1.0.5", "1.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A fresh TempDir per case keeps one case's version file out of the next; cases with
        // nullopt write nothing, so the fallback path runs.
        if (c.file) write_text(client_version_path(dir.path()), *c.file);
        EXPECT_EQ(read_client_version(dir.path(), c.fallback), c.expected);
    }
}

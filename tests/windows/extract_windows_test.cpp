// Extraction on Windows file semantics: a target another program holds open
// cannot be replaced, and names Windows gives a meaning stay out.

#include <windows.h>

#include <gtest/gtest.h>

#include "archive/extract.hpp"
#include "archive/state_files.hpp"
#include "support/archive_words.hpp"
#include "support/file_tree.hpp"
#include "support/zip_fixture.hpp"
#include "windows_support.hpp"

using namespace qor::testing;
using qor::archive::extract_archive;
using qor::archive::extraction_temp_path;

TEST(ExtractWindows, UnpacksIntoTheGameFolderWithWindowsPaths) {
    const TempDir root;
    const auto game = root / "game";
    std::filesystem::create_directories(game);
    write_text(game / "QOR.exe", "old game");
    // The archive mixes an entry that overwrites an existing file, a non-ASCII nested path, a
    // 70000-byte entry and a name written with a backslash.
    write_zip(root / "patch.zip", {{"QOR.exe", "new game"}, {"data/地图/世界.dat", random_bytes(70000, 4)},
                                   {"bin\\render.dll", "dll", true}});
    const auto done = extract_archive(game, root / "patch.zip");
    ASSERT_TRUE(done.has_value()) << done.error();
    // The backslash entry is expected as a file inside a bin folder, and the old QOR.exe is
    // replaced.
    EXPECT_EQ(tree_of(game), (std::map<std::string, std::string>{{"QOR.exe", "new game"},
                                                                   {"bin/render.dll", "dll"},
                                                                   {"data/地图/世界.dat", random_bytes(70000, 4)}}));
}

TEST(ExtractWindows, RefusesDriveAndDeviceNames) {
    // The cases are an absolute drive path, a drive-relative name, a device name with an
    // extension, and a climb out through "..".
    for (const std::string name : {"C:\\Windows\\evil.dll", "C:evil.dll", "nul.txt", "data\\..\\..\\evil.dll"}) {
        SCOPED_TRACE(name);
        const TempDir root;
        std::filesystem::create_directories(root / "game");
        write_zip(root / "patch.zip", {{name, "bad"}});
        EXPECT_FALSE(extract_archive(root / "game", root / "patch.zip").has_value());
        // The game folder started empty, so an empty tree shows that a refused archive leaves
        // nothing behind.
        EXPECT_TRUE(tree_of(root / "game").empty());
    }
}

TEST(ExtractWindows, LockedTargetFailsAndKeepsItsTemporaryFile) {
    const TempDir root;
    const auto game = root / "game";
    std::filesystem::create_directories(game);
    write_text(game / "QOR.exe", "running game");
    write_zip(root / "patch.zip", {{"QOR.exe", "patched game"}});
    // Open the way a running program's image is: no sharing for writes or deletion.
    HANDLE held = CreateFileW((game / "QOR.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto done = extract_archive(game, root / "patch.zip");
    // The handle is closed before any assertion, because a failing ASSERT returns early and would
    // leave the file locked for the temporary folder's cleanup.
    CloseHandle(held);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().text.find("QOR.exe"), std::string::npos) << done.error();
    EXPECT_EQ(read_text(game / "QOR.exe"), "running game");
    // The unpacked bytes must survive at extraction_temp_path next to the target, even though the
    // replace failed.
    EXPECT_EQ(read_text(extraction_temp_path(game / "QOR.exe")), "patched game") << "the unpacked bytes were lost";
}

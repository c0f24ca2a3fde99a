// The launcher's own files in the game folder: the version file, the
// install state and the names of the temporaries.
#include <gtest/gtest.h>

#include "archive/state_files.hpp"
#include "fs/atomic_write.hpp"
#include "test_support.hpp"

using namespace qor::archive;
using qor::testing::read_text;
using qor::testing::TempDir;
using qor::testing::write_text;

// A leading and trailing space is trimmed before writing, and a second write replaces the first,
// as the read-back of "1.1.0" shows.
TEST(ClientVersion, WriteStoresTrimmedTextWithoutLineBreak) {
    TempDir dir;
    ASSERT_TRUE(write_client_version(dir.path(), " 1.0.9 ").has_value());
    // The file holds exactly the trimmed text; a trailing newline would make this comparison fail.
    EXPECT_EQ(read_text(dir / ".qor-client-version"), "1.0.9");
    ASSERT_TRUE(write_client_version(dir.path(), "1.1.0").has_value());
    EXPECT_EQ(recorded_client_version(dir.path()), "1.1.0");
}

// Writing into a folder that does not exist fails, and the message names the version file itself
// rather than the folder.
TEST(ClientVersion, WriteFailureNamesTheFullPath) {
    TempDir dir;
    const auto missing = dir / "no-such-folder";
    auto result = write_client_version(missing, "1.0.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to write " + (missing / ".qor-client-version").string());
}

// Only a JSON object with a text "version" and a "completed" object of text values loads; anything
// else, including trailing text, yields a default InstallState rather than an error. Unknown keys
// and trailing whitespace are tolerated.
TEST(InstallStateFile, LoadsOnlyWellFormedDocuments) {
    struct Case {
        std::string name;
        std::string document;
        InstallState expected;
    } cases[] = {
        {"complete", R"({"version":"2.0","completed":{"1":"aa","2":"bb"}})", {"2.0", {{"1", "aa"}, {"2", "bb"}}}},
        {"extra key and empty completed", R"({"version":"2.0","completed":{},"note":1})", {"2.0", {}}},
        {"white space after", "{\"version\":\"2.0\",\"completed\":{}}\n \t", {"2.0", {}}},
        {"missing completed", R"({"version":"2.0"})", {}},
        {"missing version", R"({"completed":{}})", {}},
        {"trailing text", R"({"version":"2.0","completed":{}} x)", {}},
        {"wrong member type", R"({"version":"2.0","completed":{"1":5}})", {}},
        {"version not text", R"({"version":2,"completed":{}})", {}},
        {"not json", "version=2", {}},
        {"array", "[]", {}},
    };
    // Each case gets a fresh folder, so no document from an earlier case can be read by a later
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(install_state_path(dir.path()), c.document);
        EXPECT_EQ(load_install_state(dir.path()), c.expected);
    }
    // A missing state file loads the same default value as a malformed one.
    TempDir empty;
    EXPECT_EQ(load_install_state(empty.path()), InstallState{});
}

TEST(InstallStateFile, SavesTheExactIndentedLayout) {
    // Two-space indentation, one member per line, and an empty map printed as {} on the version's
    // level.
    EXPECT_EQ(serialize_install_state({}), "{\n  \"version\": \"\",\n  \"completed\": {}\n}");
    EXPECT_EQ(serialize_install_state({"3.1", {{"7", "ab"}}}),
              "{\n  \"version\": \"3.1\",\n  \"completed\": {\n    \"7\": \"ab\"\n  }\n}");

    TempDir dir;
    // The key with a quote checks that escaping survives a save followed by a load.
    const InstallState state{"3.1", {{"1", "aa"}, {"2", "bb"}, {"q\"uote", "cc"}}};
    ASSERT_TRUE(save_install_state(dir.path(), state).has_value());
    EXPECT_EQ(load_install_state(dir.path()), state);
    // Only the state file remains, so the temporary that the save writes first has been moved into
    // place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(InstallStateFile, FallsBackToCopyWhenTheMoveIsRefused) {
    // The system refuses the move (a scanner holding the file, say): the
    // temporary is copied over the state file and removed.
    TempDir dir;
    // This first save leaves an existing state file, so the next save must replace it.
    ASSERT_TRUE(save_install_state(dir.path(), {"1", {}}).has_value());
    int moves_refused = 0;
    // Every move now fails and is counted, which forces the copy path.
    qor::fs::testing::set_move_override([&](const std::filesystem::path&, const std::filesystem::path&) {
        ++moves_refused;
        return std::expected<void, std::string>(std::unexpected("refused"));
    });
    const InstallState next{"2", {{"a", "ff"}}};
    const auto saved = save_install_state(dir.path(), next);
    // The override is cleared before any ASSERT, because an ASSERT that fails returns early and
    // would leave moves refused for later tests.
    qor::fs::testing::set_move_override(nullptr);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // One refused move leads straight to the copy, with no retry.
    EXPECT_EQ(moves_refused, 1);
    EXPECT_EQ(load_install_state(dir.path()), next);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";

    // A folder in the state file's place can be replaced neither way: the
    // save reports the failure and leaves no temporary behind.
    TempDir blocked;
    // A folder with the state file's name can be neither moved over nor copied over.
    std::filesystem::create_directory(install_state_path(blocked.path()));
    EXPECT_FALSE(save_install_state(blocked.path(), {"1", {}}).has_value());
    // The single entry is the blocking folder itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blocked.path()), {}), 1);
}

TEST(TransientFiles, NamesFollowTheGameFolderConventions) {
    const std::filesystem::path game = "/games/morvane";
    // Only paths are composed here, so the game folder need not exist.
    EXPECT_EQ(patch_download_path(game, "1.0.3"), game / ".qor-patch-1.0.3.zip.tmp");
    EXPECT_EQ(package_part_path(game, "12"), game / ".qor-pkg-12.zip.part");
    // The suffix is appended to the full file name, keeping its extension, and the temporary sits
    // beside the file it replaces.
    EXPECT_EQ(extraction_temp_path(game / "data" / "Script.zpk"), game / "data" / "Script.zpk.updating.tmp");
}

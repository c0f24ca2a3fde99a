// extract_archive on real archives: hand-made ones (libzip, arbitrary names
// and attributes, damaged bytes) and ones the `zip` tool builds from a tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "archive/extract.hpp"
#include "support/archive_words.hpp"
#include "support/file_tree.hpp"
#include "support/zip_fixture.hpp"
#include "test_support.hpp"

using namespace qor::archive;
using qor::testing::random_bytes;
using qor::testing::read_text;
using qor::testing::TempDir;
using qor::testing::tree_of;
using qor::testing::write_text;
using qor::testing::write_zip;
using qor::testing::ZipMember;
namespace stdfs = std::filesystem;

namespace {

// Unix mode values as a zip stores them: 0120000 in the type bits marks a symbolic link and
// 0100000 a regular file, with the permission bits below.
constexpr std::uint32_t kSymbolicLink = 0120777;
constexpr std::uint32_t kRegularFile = 0100644;

// A game folder two levels down, so that an escaping name would land in a
// folder the test can see.
struct ExtractWorld {
    TempDir root;
    // The archive sits beside outer, not inside the game folder, so extraction never sees its own
    // archive.
    stdfs::path game = root / "outer" / "game";
    stdfs::path archive = root / "patch.zip";

    ExtractWorld() { stdfs::create_directories(game); }

    // Every file under root that is neither in the game folder nor the archive.
    std::map<std::string, std::string> strays() const {
        auto all = tree_of(root.path());
        std::erase_if(all, [](const auto& item) {
            // outside/ is left out as well, because one test places a target file there on
            // purpose.
            return item.first.starts_with("outer/game/") || item.first == "patch.zip" || item.first.starts_with("outside/");
        });
        return all;
    }

    // Zero workers is passed through unchanged, so that extract_archive chooses the count itself.
    std::expected<void, std::string> extract(unsigned workers = 0, bool fresh_install = false) {
        return qor::testing::in_words(
            extract_archive(game, archive, ExtractionTuning{.workers = workers, .fresh_install = fresh_install}));
    }
};

}  // namespace

TEST(ExtractArchive, EntryNamesDecideWhereFilesGoOrStopTheExtraction) {
    struct Case {
        std::string name;
        std::string written_to;  // empty: refused
        std::string error;
    } cases[] = {
        {"./data/x.txt", "data/x.txt", ""},
        {"d1\\d2\\x.txt", "d1/d2/x.txt", ""},
        {"数据/脚本.zpk", "数据/脚本.zpk", ""},
        {"../x", "", "非法压缩包路径: ../x"},
        {"a/../../x", "", "非法压缩包路径: a/../../x"},
        {"..\\x", "", "非法压缩包路径: ..\\x"},
        {"/abs", "", "非法压缩包路径: /abs"},
        {"\\abs", "", "非法压缩包路径: \\abs"},
        {"C:\\x", "", "非法压缩包路径: C:\\x"},
        {"\\\\server\\x", "", "非法压缩包路径: \\\\server\\x"},
        {"nul.txt", "", "非法压缩包路径: nul.txt"},
        {"sub/COM3", "", "非法压缩包路径: sub/COM3"},
        {"a:b", "", "非法压缩包路径: a:b"},
        {".", "", "空的压缩包文件路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractWorld world;
        // The tested name sits between two plain entries, so the tree shows what is written before
        // a refusal and whether anything is written after it.
        write_zip(world.archive, {{"first.txt", "one"}, {c.name, "payload"}, {"last.txt", "three"}});
        const auto result = world.extract();
        auto expected_tree = std::map<std::string, std::string>{{"first.txt", "one"}};
        if (c.written_to.empty()) {
            ASSERT_FALSE(result.has_value());
            // The whole error must match, so the message keeps the name exactly as the archive
            // spells it.
            EXPECT_EQ(result.error(), c.error);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            expected_tree[c.written_to] = "payload";
            expected_tree["last.txt"] = "three";
        }
        // Entries before a refused name stay written; nothing after it is.
        EXPECT_EQ(tree_of(world.game), expected_tree);
        // Nothing may land beside the game folder, even for the names that try to escape it.
        EXPECT_TRUE(world.strays().empty());
    }
}

TEST(ExtractArchive, FolderEntriesAreSkippedAndDeepFoldersCreated) {
    ExtractWorld world;
    // Names ending in "/" or "\\" are folder entries and create nothing by themselves; the parents
    // of a deep file are made, and a zero-length file is still written.
    write_zip(world.archive, {{"empty/", ""}, {"win\\folder\\", ""}, {"a/b/c.txt", "deep"}, {"zero.bin", ""}});
    ASSERT_TRUE(world.extract().has_value());
    EXPECT_EQ(tree_of(world.game), (std::map<std::string, std::string>{{"a/b/c.txt", "deep"}, {"zero.bin", ""}}));
    EXPECT_FALSE(stdfs::exists(world.game / "empty"));
    EXPECT_FALSE(stdfs::exists(world.game / "win"));
}

TEST(ExtractArchive, ReplacesExistingFilesAndTouchesNothingElse) {
    ExtractWorld world;
    stdfs::create_directories(world.game / "data");
    // A large old file is replaced by a short new one, so the new file must come out with nothing
    // left over from the old bytes.
    write_text(world.game / "Script.zpk", std::string(100000, 'o'));
    write_text(world.game / "data" / "keep.txt", "untouched");
    write_text(world.game / "Config.toml", "language = \"en\"");
    write_zip(world.archive, {{"Script.zpk", "new script"}, {"data/added.txt", "added"}});

    ASSERT_TRUE(world.extract().has_value());
    EXPECT_EQ(tree_of(world.game), (std::map<std::string, std::string>{{"Config.toml", "language = \"en\""},
                                                                       {"Script.zpk", "new script"},
                                                                       {"data/added.txt", "added"},
                                                                       {"data/keep.txt", "untouched"}}));
}

// A fresh install writes new files in place; what a killed run left, and
// anything planted under a name, is replaced the usual way, never written
// through. A damaged entry leaves nothing under its name either way.
TEST(ExtractArchive, AFreshInstallWritesNewFilesInPlaceAndReplacesWhatIsThere) {
    ExtractWorld world;
    // A file outside the game folder, which a link planted inside points to; it must keep its
    // content.
    const stdfs::path outside = world.root / "outside" / "victim.txt";
    stdfs::create_directories(outside.parent_path());
    write_text(outside, "outside");
    stdfs::create_directories(world.game / "data");
    // A truncated file of the kind a killed run leaves, which the fresh install must replace
    // rather than extend.
    write_text(world.game / "data" / "torn.bin", "the first half of a killed run's fi");
    stdfs::create_symlink(outside, world.game / "data" / "planted.txt");
    std::vector<ZipMember> members{{"data/torn.bin", random_bytes(70000, 4)},
                                   {"data/planted.txt", "mine"},
                                   {"QOR.exe", random_bytes(9000, 5), true}};
    // 300 small files spread over seven folders give two workers many entries to share.
    for (int i = 0; i < 300; ++i) {
        members.push_back({"data/set" + std::to_string(i % 7) + "/f" + std::to_string(i), random_bytes(600 + i, i)});
    }
    write_zip(world.archive, members);

    // Two workers with fresh_install set.
    ASSERT_TRUE(world.extract(2, true).has_value());
    std::map<std::string, std::string> expected;
    for (const auto& m : members) expected[m.name] = m.content;
    EXPECT_EQ(tree_of(world.game), expected);
    // The planted link is replaced by a regular file rather than written through, as the unchanged
    // outside file confirms.
    EXPECT_FALSE(stdfs::is_symlink(world.game / "data" / "planted.txt"));
    EXPECT_EQ(read_text(outside), "outside");

    // A second world: one stored entry damaged at byte 20000, extracted as a fresh install with
    // one worker, must fail on its CRC and leave nothing behind.
    ExtractWorld damaged;
    write_zip(damaged.archive, {{"data.bin", random_bytes(50000, 1), true}});
    qor::testing::damage_entry_data(damaged.archive, "data.bin", 20000);
    const auto result = damaged.extract(1, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("CRC"), std::string::npos) << result.error();
    EXPECT_TRUE(tree_of(damaged.game).empty());
}

// A program must stay startable after an install or a patch, and a data file
// must not become one; an existing file takes the mode of what replaces it.
TEST(ExtractArchive, FilesRecordedWithAnExecuteBitComeOutExecutable) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> mode;
        bool executable;
    };
    const Case cases[] = {
        {"QOR.exe", 0100755, true},
        {"bin/helper.sh", 0100700, true},
        {"data/world.pak", kRegularFile, false},
        {"no-mode.txt", std::nullopt, false},
        {"was-a-program.bin", kRegularFile, false},
    };
    ExtractWorld world;
    // Existing files with the opposite mode: QOR.exe starts without execute and must gain it,
    // while was-a-program.bin starts with owner rwx and must lose execute.
    write_text(world.game / "QOR.exe", "old, not executable");
    write_text(world.game / "was-a-program.bin", "old program");
    stdfs::permissions(world.game / "was-a-program.bin", stdfs::perms::owner_all);
    std::vector<ZipMember> members;
    // The content names its entry, so a file written to the wrong place would show up in the
    // content check.
    for (const Case& c : cases) members.push_back({c.name, std::string("new ") + c.name, false, c.mode});
    write_zip(world.archive, members);

    ASSERT_TRUE(world.extract().has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = world.game / c.name;
        EXPECT_EQ(read_text(path), std::string("new ") + c.name);
        const auto permissions = stdfs::status(path).permissions();
        EXPECT_EQ((permissions & stdfs::perms::owner_exec) != stdfs::perms::none, c.executable);
        // Execute follows read: nobody gets to run what they may not read.
        EXPECT_EQ((permissions & stdfs::perms::others_exec) != stdfs::perms::none,
                  c.executable && (permissions & stdfs::perms::others_read) != stdfs::perms::none);
        // access with X_OK asks whether this process may run the file, which the permission bits
        // alone do not settle.
        EXPECT_EQ(::access(path.c_str(), X_OK) == 0, c.executable);
    }
}

TEST(ExtractArchive, TargetThatCannotBeReplacedKeepsItsTemporaryFile) {
    ExtractWorld world;
    // A folder where the file should go: neither a move nor a copy replaces it.
    stdfs::create_directories(world.game / "Script.zpk" / "in-the-way");
    write_zip(world.archive, {{"before.txt", "written"}, {"Script.zpk", "new script"}, {"after.txt", "x"}});

    // One worker, so that entries are handled strictly in order.
    const auto result = world.extract(1);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("Script.zpk"), std::string::npos) << result.error();
    // The new content stays in the target name plus ".updating.tmp", and the entry written before
    // stays in place.
    EXPECT_EQ(read_text(world.game / "Script.zpk.updating.tmp"), "new script");
    EXPECT_EQ(read_text(world.game / "before.txt"), "written");
    EXPECT_TRUE(stdfs::is_directory(world.game / "Script.zpk" / "in-the-way"));
}

// The temporary name is always the full target name plus ".updating.tmp", even for names with
// several dots, none, or a leading dot; a folder in the way keeps the temporary so it can be read.
TEST(ExtractArchive, TemporaryNamesFollowTheTargetName) {
    struct Case {
        std::string target, temp;
    } cases[] = {
        {"Script.zpk", "Script.zpk.updating.tmp"},
        {"data/archive.tar.gz", "data/archive.tar.gz.updating.tmp"},
        {"README", "README.updating.tmp"},
        {".hidden", ".hidden.updating.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ExtractWorld world;
        stdfs::create_directories(world.game / c.target / "in-the-way");
        write_zip(world.archive, {{c.target, "content"}});
        EXPECT_FALSE(world.extract().has_value());
        EXPECT_EQ(read_text(world.game / c.temp), "content");
    }
}

TEST(ExtractArchive, EntriesSharingATemporaryNameDoNotMix) {
    // One target is named as another's temporary, two differ only in letter
    // case (one file on Windows); big enough that both workers are busy at
    // the same time.
    const std::vector<std::string> names = {"Script.zpk", "Script.txt", "Script", "Script.zpk.updating.tmp",
                                            "script.TXT", "other.bin"};
    std::vector<ZipMember> entries;
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each file is a little over 3 MiB and every other one is stored, so the workers overlap
        // on entries of both kinds.
        entries.push_back({names[i], random_bytes(3 * 1024 * 1024 + i, static_cast<std::uint32_t>(i)), i % 2 == 0});
        expected[names[i]] = entries.back().content;
    }
    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        ExtractWorld world;
        write_zip(world.archive, entries);
        const auto result = world.extract(workers);
        ASSERT_TRUE(result.has_value()) << result.error();
        // EXPECT_TRUE on the equality keeps several megabytes of content out of a failure message.
        EXPECT_TRUE(tree_of(world.game) == expected);
    }
}

TEST(ExtractArchive, ConcurrentExtractionsSharingFilesLeaveEachWholeFromOneArchive) {
    // Two packages unpacked at the same time, as the workers of an install
    // do: "m.idx"/"m.pak" pairs split between them, and one file in both.
    TempDir root;
    const auto game = root / "game";
    std::vector<ZipMember> first, second;
    for (int i = 0; i < 8; ++i) {
        const std::string stem = "data/m" + std::to_string(i);
        first.push_back({stem + ".idx", random_bytes(300000 + i, 10 + i), i % 2 == 0});
        second.push_back({stem + ".pak", random_bytes(300000 + i, 40 + i), i % 2 == 1});
    }
    // 2 << 20 is 2 MiB of one letter per archive, so a file mixing both archives would show both
    // letters.
    first.push_back({"shared.bin", std::string(2 << 20, 'A'), true});
    second.push_back({"shared.bin", std::string(2 << 20, 'B'), true});
    write_zip(root / "one.zip", first);
    write_zip(root / "two.zip", second);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        stdfs::remove_all(game);
        stdfs::create_directories(game);
        std::expected<void, std::string> a, b;
        // The second archive is unpacked on another thread while this thread unpacks the first,
        // each with two workers.
        std::thread other([&] { b = qor::testing::in_words(extract_archive(game, root / "two.zip", ExtractionTuning{.workers = 2})); });
        a = qor::testing::in_words(extract_archive(game, root / "one.zip", ExtractionTuning{.workers = 2}));
        other.join();
        ASSERT_TRUE(a.has_value()) << a.error();
        ASSERT_TRUE(b.has_value()) << b.error();
        const auto tree = tree_of(game);
        for (const auto* archive : {&first, &second}) {
            for (const auto& entry : *archive) {
                if (entry.name == "shared.bin") continue;
                EXPECT_EQ(tree.at(entry.name), entry.content) << entry.name;
            }
        }
        const std::string& shared = tree.at("shared.bin");
        // Either archive may win shared.bin, but its bytes must all come from one of them.
        EXPECT_TRUE(shared == first.back().content || shared == second.back().content) << "a mix of both archives";
        // 8 .idx files, 8 .pak files and shared.bin make 17; a temporary left over would add to
        // the count.
        EXPECT_EQ(tree.size(), 17u) << "temporaries left behind";
    }
}

// At the top level, Config.toml is matched in any letter case and left out, as are the version
// file, the install-state file and the lock file. A file with the same name deeper down is an
// ordinary game file and is written.
TEST(ExtractArchive, ThePlayersConfigurationAndTheLaunchersStateAreNeverReplaced) {
    ExtractWorld world;
    write_text(world.game / "Config.toml", "server_url = \"mine\"");
    write_text(world.game / ".qor-client-version", "1.0.2");
    write_zip(world.archive, {{"config.TOML", "server_url = \"theirs\""},
                              {".qor-client-version", "9.9.9"},
                              {".qor-install-state.json", "{}"},
                              {".QOR-FOLDER.LOCK", "not a lock"},
                              {"data/Config.toml", "a game file of that name deeper down"},
                              {"QOR.exe", "new"}});
    qor::testing::LogRecorder logs;
    const auto result = world.extract();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(tree_of(world.game), (std::map<std::string, std::string>{{"Config.toml", "server_url = \"mine\""},
                                                                      {".qor-client-version", "1.0.2"},
                                                                      {"data/Config.toml", "a game file of that name deeper down"},
                                                                      {"QOR.exe", "new"}}));
    // A skipped entry is logged under the name it has in the archive.
    EXPECT_TRUE(logs.contains_substring("config.TOML left out"));
}

TEST(ExtractArchive, DamagedOrLyingEntriesFailAndLeaveNoFile) {
    // One mebibyte of 'z' compresses to very little, so a wrong declared size is found only while
    // inflating.
    const std::string text(1 << 20, 'z');  // inflates from about a kilobyte
    struct Case {
        std::string label;
        ZipMember entry;
        std::function<void(const stdfs::path&)> damage;
        std::string error_part;
    } cases[] = {
        {"stored byte flipped: CRC mismatch", {"data.bin", random_bytes(50000, 1), true},
         [](const stdfs::path& a) { qor::testing::damage_entry_data(a, "data.bin", 20000); }, "CRC"},
        {"deflate stream broken", {"data.bin", random_bytes(50000, 2) + text},
         [](const stdfs::path& a) { qor::testing::damage_entry_data(a, "data.bin", 3); }, "data.bin: "},
        {"inflates past its declared size", {"data.bin", text},
         [](const stdfs::path& a) { qor::testing::set_declared_size(a, "data.bin", 1000); }, "declared 1000 bytes"},
        {"stored data longer than declared", {"data.bin", random_bytes(300000, 3), true},
         [](const stdfs::path& a) { qor::testing::set_declared_size(a, "data.bin", 4096); }, "declared 4096 bytes"},
        {"shorter than declared", {"data.bin", text},
         [](const stdfs::path& a) { qor::testing::set_declared_size(a, "data.bin", (1 << 20) + 1); }, "data.bin: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExtractWorld world;
        write_zip(world.archive, {c.entry});
        c.damage(world.archive);
        const auto result = world.extract();
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        // Every kind of damage must leave the game folder empty.
        EXPECT_TRUE(tree_of(world.game).empty());
    }
}

TEST(ExtractArchive, UnreadableArchivesFailWithTheReadersText) {
    ExtractWorld world;
    // The error for a missing archive starts with the archive's name, followed by the reader's
    // text.
    auto missing = qor::testing::in_words(extract_archive(world.game, world.root / "missing.zip"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("missing.zip: "), std::string::npos) << missing.error();

    write_text(world.archive, "this is not a zip file at all");
    auto garbage = world.extract();
    ASSERT_FALSE(garbage.has_value());
    EXPECT_NE(garbage.error().find("Not a zip archive"), std::string::npos) << garbage.error();
}

TEST(ExtractArchive, SymbolicLinkEntriesAreRefusedNotCreated) {
    ExtractWorld world;
    // The link entry stores its target path as its content; it is refused with the same message as
    // an unsafe name, after ok.txt has been written.
    write_zip(world.archive,
              {{"ok.txt", "fine", false, kRegularFile}, {"data/link", "/etc/passwd", false, kSymbolicLink}});
    const auto result = world.extract();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "非法压缩包路径: data/link");
    EXPECT_EQ(tree_of(world.game), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
}

TEST(ExtractArchive, LinkedFoldersMustStayInsideTheGameFolder) {
    ExtractWorld world;
    const auto outside = world.root / "outside";
    stdfs::create_directories(outside);
    stdfs::create_directories(world.game / "real");
    // out is a link to a folder outside the game folder; in is a relative link to a folder inside
    // it.
    stdfs::create_directory_symlink(outside, world.game / "out");
    stdfs::create_directory_symlink("real", world.game / "in");

    // A name through out is refused even when its deeper folder does not exist yet, and nothing
    // appears outside.
    for (const std::string name : {"out/evil.txt", "out/sub/evil.txt"}) {
        SCOPED_TRACE(name);
        write_zip(world.archive, {{name, "evil"}});
        const auto result = world.extract();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "非法压缩包路径: " + name);
        EXPECT_TRUE(stdfs::is_empty(outside));
    }

    // A link that resolves inside the game folder is followed, so the file lands in real.
    write_zip(world.archive, {{"in/inner.txt", "fine"}});
    const auto inside = world.extract();
    ASSERT_TRUE(inside.has_value()) << inside.error();
    EXPECT_EQ(read_text(world.game / "real" / "inner.txt"), "fine");
}

TEST(ExtractArchive, TheFirstErrorInDirectoryOrderIsReported) {
    ExtractWorld world;
    std::vector<ZipMember> entries;
    // Six 2 MiB stored files come first, so that the broken entry is still being read when the
    // small one after it is reached.
    for (int i = 0; i < 6; ++i) entries.push_back({"big" + std::to_string(i) + ".bin", random_bytes(2 << 20, i), true});
    // Found broken only at its end, while the other worker has long written
    // the small file after it.
    entries.push_back({"broken.bin", random_bytes(2 << 20, 9), true});
    entries.push_back({"late.bin", random_bytes(1000, 10), true});
    // A refused name after the broken entry, whose error must not be the one reported.
    entries.push_back({"../escape", "x"});
    write_zip(world.archive, entries);
    // The damage is 100 bytes before the end of broken.bin, so its CRC fails only after almost all
    // of it has been read.
    qor::testing::damage_entry_data(world.archive, "broken.bin", (2 << 20) - 100);

    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        const auto result = world.extract(workers);
        ASSERT_FALSE(result.has_value());
        // With one or two workers, the error is the one for broken.bin, the first failing entry in
        // directory order.
        EXPECT_EQ(result.error(), "broken.bin: CRC error");
        const auto written = tree_of(world.game);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(written.at("big" + std::to_string(i) + ".bin"), entries[i].content);
        EXPECT_FALSE(written.contains("late.bin")) << "an entry after the failing one was written";
        // Only the six big files are written: no late.bin, no partial broken.bin and no
        // temporaries.
        EXPECT_EQ(written.size(), 6u);
        EXPECT_TRUE(world.strays().empty());
    }
}

TEST(ExtractArchive, UnpacksWhatTheZipToolPacked) {
    TempDir source;
    stdfs::create_directories(source / "data" / "maps");
    stdfs::create_directories(source / "empty-folder");
    stdfs::create_directories(source / "文本");
    write_text(source / "QOR.exe", random_bytes(700000, 1));
    write_text(source / "Script.zpk", std::string(5 << 20, 's') + random_bytes(100, 2));
    write_text(source / "data" / "maps" / "world.dat", random_bytes(3 << 20, 3));
    write_text(source / "data" / "empty.txt", "");
    write_text(source / "文本" / "说明.txt", "内容");
    // 200 tiny files in one folder, alongside large random and compressible files, an empty file
    // and non-ASCII names.
    for (int i = 0; i < 200; ++i) write_text(source / "data" / ("small" + std::to_string(i)), std::to_string(i * i));

    ExtractWorld world;
    // The zip tool is run in the source folder so that the archived names are relative to it; the
    // test needs zip on the PATH.
    const std::string command = "cd '" + source.path().string() + "' && zip -q -r '" + world.archive.string() + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Zero, one and two workers must all give the same tree as the source.
    for (const unsigned workers : {0u, 1u, 2u}) {
        SCOPED_TRACE(workers);
        stdfs::remove_all(world.game);
        const auto result = world.extract(workers);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(tree_of(world.game) == tree_of(source.path()));
        // The folder that holds world.dat must exist as a real folder after extraction.
        EXPECT_TRUE(stdfs::is_directory(world.game / "data" / "maps"));
    }
}

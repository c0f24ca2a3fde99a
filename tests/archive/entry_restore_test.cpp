// One file brought back from its entry's bytes alone, as a repair receives
// them: from the local header on, in pieces of any size, with whatever
// follows the entry; a file that does not check out leaves its target as it
// was.
#include "archive/entry_restore.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/archive_words.hpp"
#include "support/file_tree.hpp"
#include "support/zip_fixture.hpp"
#include "test_support.hpp"

using namespace qor::archive;
using qor::testing::TempDir;

namespace {

// A real archive on disk, its bytes and its directory.
struct RestoreArchive {
    TempDir root;
    std::string bytes;
    ZipDirectory directory;

    // Writes a zip with the given members, reads it back whole, then finds and parses the central
    // directory from those bytes. Failures are reported with EXPECT rather than ASSERT, because a
    // constructor cannot return early.
    explicit RestoreArchive(const std::vector<qor::testing::ZipMember>& members) {
        qor::testing::write_zip(root / "a.zip", members);
        bytes = qor::testing::read_text(root / "a.zip");
        const std::uint64_t size = bytes.size();
        const auto location = locate_directory(bytes, 0, size);
        EXPECT_TRUE(location.has_value()) << location.error();
        auto read = parse_directory(std::string_view(bytes).substr(location->offset, location->size), *location, size);
        EXPECT_TRUE(read.has_value()) << read.error();
        directory = std::move(*read);
    }
    // The name must be in the directory, because no check is made for a missing one.
    const ZipEntry& entry(std::string_view name) const {
        return *std::find_if(directory.entries.begin(), directory.entries.end(),
                             [&](const ZipEntry& e) { return e.name == name; });
    }
    // The entry's bytes from its local header to the next entry (or the directory).
    std::string_view span(const ZipEntry& e) const {
        // span_end comes from parsing the directory, so the span includes whatever lies between
        // this entry's data and the next header.
        return std::string_view(bytes).substr(e.local_header_offset, e.span_end - e.local_header_offset);
    }
};

// Feeds `bytes` in pieces of `piece` and finishes; the player's words on failure.
std::expected<void, std::string> restore(const std::filesystem::path& game, const ZipEntry& entry,
                                         std::string_view bytes, std::size_t piece) {
    // Begins with default options; a failure to begin is returned in the player's words before any
    // bytes are fed.
    auto restoring = EntryRestore::begin(game, entry, {});
    if (!restoring) return std::unexpected(qor::testing::words_of(restoring.error()));
    // substr clips the last piece, so 13-byte pieces over 100 bytes end with a 9-byte piece (7 ×
    // 13 = 91).
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (auto fed = restoring->feed(bytes.substr(at, piece)); !fed) return qor::testing::in_words(fed);
    }
    // finish is where the whole entry is checked, so a short or damaged entry can fail here after
    // every feed has succeeded.
    return qor::testing::in_words(restoring->finish());
}

// A compressed random file, a highly compressible one, a stored one (third field true), an empty
// file and a file whose recorded Unix mode 0100755 includes execute bits.
const std::vector<qor::testing::ZipMember> kMembers = {
    {"bin/QOR.bin", qor::testing::random_bytes(200000, 3)},
    {"data/text.txt", std::string(300000, 't')},
    {"stored.bin", "stored bytes", true},
    {"empty.txt", ""},
    {"run.sh", "#!/bin/sh\n", false, 0100755},
};

}  // namespace

TEST(EntryRestore, EveryEntryComesBackWholeWhateverThePieces) {
    const RestoreArchive archive(kMembers);
    // One byte at a time, an odd size that matches no boundary, and 64 KiB pieces.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE(piece);
        TempDir game;
        for (const auto& member : kMembers) {
            SCOPED_TRACE(member.name);
            const ZipEntry& entry = archive.entry(member.name);
            const auto restored = restore(game.path(), entry, archive.span(entry), piece);
            ASSERT_TRUE(restored.has_value()) << restored.error();
        }
        std::map<std::string, std::string> expected;
        for (const auto& member : kMembers) expected[member.name] = member.content;
        // Comparing the whole tree also shows that no temporary file is left beside the restored
        // ones.
        EXPECT_EQ(qor::testing::tree_of(game.path()), expected) << "no temporary left beside the files";
        const auto mode = std::filesystem::status(game / "run.sh").permissions();
        // The execute bit comes from the mode recorded for run.sh in the archive.
        EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }
}

TEST(EntryRestore, BytesThatDoNotCheckOutLeaveTheTargetAsItWas) {
    const RestoreArchive archive(kMembers);
    const ZipEntry& text = archive.entry("data/text.txt");
    const std::string span(archive.span(text));
    const ZipEntry& program = archive.entry("bin/QOR.bin");
    std::string damaged(archive.span(program));
    // The flipped byte lies in the middle of the compressed data, so inflating it fails or yields
    // the wrong bytes.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
    const ZipEntry& stored = archive.entry("stored.bin");
    std::string flipped(archive.span(stored));
    const auto at = qor::testing::locate_zip_entry(archive.bytes, "stored.bin");
    // The offset of the entry's data inside its span is the data position minus the local header
    // position.
    flipped[at.data - at.local_header] ^= 0x20;  // a stored byte: nothing to inflate, only the CRC-32 tells
    // A copy of the text entry with only its name changed, so its bytes are valid but its target
    // would lie outside the game folder.
    ZipEntry outside = text;
    outside.name = "../escape.txt";
    struct Case {
        std::string name;
        ZipEntry entry;
        std::string bytes;
        std::string words;  // what the player reads, in part
    } cases[] = {
        {"damaged compressed data", program, damaged, "bin/QOR.bin"},
        {"cut short", text, span.substr(0, span.size() / 2), "cut short"},
        {"a CRC-32 that does not match", stored, flipped, "CRC-32"},
        {"a name out of the folder", outside, span, "../escape.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        // Every target starts as "old", so a failed restore that wrote anything would change the
        // tree.
        qor::testing::write_tree(game.path(),
                                 {{"bin/QOR.bin", "old"}, {"data/text.txt", "old"}, {"stored.bin", "old"}});
        const auto before = qor::testing::tree_of(game.path());
        const auto restored = restore(game.path(), c.entry, c.bytes, 4096);
        ASSERT_FALSE(restored.has_value());
        EXPECT_NE(restored.error().find(c.words), std::string::npos) << restored.error();
        // The tree must equal the one taken before the restore: no partial file, no temporary and
        // no lost old content.
        EXPECT_EQ(qor::testing::tree_of(game.path()), before);
    }
}

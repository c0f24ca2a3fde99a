// Delta patches written by the real qor-pack (--delta) and applied by the
// launcher: exact results for every kind of change, refusals that leave each
// file either its old or its new version, and the patch run that takes the
// delta from the reference services, falls back to the whole patch, and
// still works for a launcher that passes the delta members by.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "archive/delta_patch.hpp"
#include "archive/state_files.hpp"
#include "documents/update_service.hpp"
#include "network/http_client.hpp"
#include "runtime/task_runtime.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "support/update_events.hpp"
#include "support/zip_fixture.hpp"
#include "updater/client_version.hpp"
#include "updater/jobs.hpp"

using namespace std::chrono_literals;
using qor::testing::Publisher;
using qor::testing::Realm;
using qor::testing::run_to_end;
using qor::testing::TempDir;
using qor::testing::Tree;
namespace archive = qor::archive;
namespace documents = qor::documents;
namespace updater = qor::updater;

namespace {

// A few MiB of mixed content: random stretches and text that compresses.
std::string mixed_content(std::size_t size, unsigned seed) {
    // Alternates 64 KiB random chunks with runs of up to 1500 numbered text lines, then cuts to
    // size; the same seed always yields the same bytes. Because part is incremented before it is
    // added to the seed, the random chunks use seed+1, seed+3 and so on.
    std::string out;
    unsigned part = 0;
    while (out.size() < size) {
        if (part++ % 2 == 0) {
            out += qor::testing::random_bytes(64 * 1024, seed + part);
        } else {
            for (int i = 0; out.size() < size && i < 1500; ++i) out += "record " + std::to_string(seed * 7919 + i) + " of the world;\n";
        }
    }
    out.resize(size);
    return out;
}

// The old big file with scattered edits, insertions and deletions.
std::string edited(std::string text) {
    for (int i = 0; i < 30; ++i) {
        // Thirty 40-byte overwrites at even spacing: for the 4 MiB file the step is 4194304/31 =
        // 135300, so they fall at 135300, 270600, and so on up to 4059000, and the size is
        // unchanged.
        const std::size_t at = (text.size() / 31) * (i + 1);
        text.replace(at, 40, qor::testing::random_bytes(40, 500 + i));
    }
    // Five 1000-byte insertions and then five 500-byte deletions, each position taken from the
    // current length, so the file ends 2500 bytes longer than it began.
    for (int i = 0; i < 5; ++i) text.insert((text.size() / 6) * (i + 1) + 17, qor::testing::random_bytes(1000, 600 + i));
    for (int i = 0; i < 5; ++i) text.erase((text.size() / 6) * (i + 1) + 311, 500);
    return text;
}

// The release at 1.0.0: one file for each kind of change new_tree makes, plus one that stays the
// same.
Tree old_tree() {
    return {{"data/big.pak", mixed_content(4 << 20, 1)},
            {"data/grows.bin", mixed_content(300000, 2)},
            {"data/shrinks.bin", mixed_content(300000, 3)},
            {"data/same_size.bin", mixed_content(200000, 7)},
            {"QOR.exe", qor::testing::random_bytes(50000, 4)},
            {"same.txt", "unchanged"}};
}

// The release at 1.0.1: scattered edits, growth, truncation, a same-size rearrangement, a fully
// new binary and a new file under a non-ASCII path.
Tree new_tree() {
    Tree t = old_tree();
    t["data/big.pak"] = edited(t["data/big.pak"]);
    t["data/grows.bin"] += mixed_content(100000, 5);
    t["data/shrinks.bin"].resize(120000);
    // The same size, its halves swapped: its frame decoded against the new version gives something else.
    t["data/same_size.bin"] = t["data/same_size.bin"].substr(100000) + t["data/same_size.bin"].substr(0, 100000);
    t["QOR.exe"] = qor::testing::random_bytes(50000, 6);  // all new: compressed alone is smaller
    t["文本/新的.txt"] = "a file the old release did not have";
    return t;
}

// The game folder without the launcher's own files.
Tree game_files(const std::filesystem::path& game) {
    // The version file is dropped because the launcher writes it, so comparisons with old_tree and
    // new_tree see only game content.
    Tree tree = qor::testing::tree_of(game);
    tree.erase(".qor-client-version");
    return tree;
}

// Every file is either its old or its new version, and no temporary is left.
void expect_each_old_or_new(const std::filesystem::path& game) {
    // A path present in neither tree also fails, since neither lookup finds content to match.
    const Tree before = old_tree(), after = new_tree();
    for (const auto& [path, content] : game_files(game)) {
        EXPECT_FALSE(path.ends_with(".updating.tmp")) << path;
        const auto old = before.find(path);
        const auto now = after.find(path);
        const bool known = (old != before.end() && old->second == content) || (now != after.end() && now->second == content);
        EXPECT_TRUE(known) << path << " is neither version";
    }
}

// Replaces one entry of a stored ZIP with other bytes, kept stored.
void replace_entry(const std::filesystem::path& archive, const std::string& name,
                   const std::function<std::string(std::string)>& change) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), 0, &code);
    ASSERT_NE(zip, nullptr);
    const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
    ASSERT_GE(index, 0) << name;
    zip_stat_t stat;
    zip_stat_index(zip, index, 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    ASSERT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_fclose(file);
    static std::string replacement;  // read by libzip at zip_close
    replacement = change(std::move(bytes));
    // The last argument 0 leaves the buffer owned by the caller rather than by libzip, which is
    // why replacement must outlive this call and is static.
    zip_source_t* source = zip_source_buffer(zip, replacement.data(), replacement.size(), 0);
    ASSERT_EQ(zip_file_replace(zip, index, source, 0), 0);
    ASSERT_EQ(zip_set_file_compression(zip, index, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
}

// Version 1.0.0 and a patch to 1.0.1 with its delta, served by the reference
// services; a game folder at 1.0.0.
struct DeltaWorld {
    Publisher publisher;
    std::unique_ptr<Realm> realm;
    TempDir root;
    // Declared after root because it is built from it; members are initialised in declaration
    // order.
    std::filesystem::path game = root / "game";
    std::unique_ptr<qor::runtime::TaskRuntime> rt = *qor::runtime::TaskRuntime::create(2);

    // Publishes the full 1.0.0 client and a 1.0.1 patch with its delta, starts the reference
    // services over that folder, and lays out a game folder at 1.0.0 with its version file.
    DeltaWorld() {
        publisher.client(old_tree(), "1.0.0");
        publisher.patch(old_tree(), new_tree(), "1.0.1", false, true);
        realm = std::make_unique<Realm>(false, [&](qor::devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
        std::filesystem::create_directories(game);
        qor::testing::write_tree(game, old_tree());
        EXPECT_TRUE(archive::write_client_version(game, "1.0.0").has_value());
    }
    std::filesystem::path delta_file() const { return publisher.publish / "patches" / "1.0.1.delta.zip"; }
    std::filesystem::path patch_file() const { return publisher.publish / "patches" / "1.0.1.zip"; }

    // Two-second head and stall timeouts make a missing or stalled download fail quickly instead
    // of holding up the test.
    updater::TransferSettings transfer() const {
        updater::TransferSettings t;
        t.timings.package_head_timeout = 2s;
        t.timings.package_stall_timeout = 2s;
        return t;
    }
    // Asks the reference services what lies beyond 1.0.0; on failure the EXPECT reports why and an
    // empty list is returned.
    std::vector<documents::PatchItem> pending() const {
        const auto reports = run_to_end(&updater::run_version_check,
                                        updater::VersionCheckRequest{realm->url, "1.0.0", game, transfer()}, *rt);
        const auto* checked = reports.last_as<updater::VersionChecked>();
        EXPECT_NE(checked, nullptr) << reports.failure();
        return checked ? checked->patches : std::vector<documents::PatchItem>{};
    }
    qor::testing::UpdateReports patch(std::vector<documents::PatchItem> patches) const {
        return run_to_end(&updater::run_patch_update,
                          updater::PatchRunRequest{realm->url, realm->url + "/client/manifest.json", {}, std::move(patches),
                                                   game, transfer()},
                          *rt);
    }
    // How often each archive was downloaded (a route probe's HEAD aside).
    std::size_t requests_for(const std::string& path) const {
        // Only GETs count, because a HEAD that probes a route would otherwise make an archive look
        // downloaded.
        const auto all = realm->server->requests();
        return static_cast<std::size_t>(
            std::ranges::count_if(all, [&](const auto& r) { return r.method == "GET" && r.path == path; }));
    }
};

}  // namespace

TEST(DeltaPatch, RebuildsScatteredEditsGrowthShrinkageAndNewFilesExactly) {
    DeltaWorld world;
    // What qor-pack chose per file.
    int code = 0;
    // The index is read straight from the archive: a 1 MiB buffer is filled as far as the entry
    // goes and then cut to the bytes read.
    zip_t* zip = zip_open(world.delta_file().c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(zip, nullptr);
    zip_file_t* index_file = zip_fopen(zip, std::string(archive::kDeltaIndexEntry).c_str(), 0);
    ASSERT_NE(index_file, nullptr);
    std::string text(1 << 20, '\0');
    text.resize(static_cast<std::size_t>(zip_fread(index_file, text.data(), text.size())));
    zip_fclose(index_file);
    zip_discard(zip);
    const auto index = archive::parse_delta_index(text);
    ASSERT_TRUE(index.has_value()) << index.error();
    EXPECT_EQ(index->from, "1.0.0");
    EXPECT_EQ(index->to, "1.0.1");
    std::map<std::string, archive::DeltaFile::Kind> kinds;
    for (const auto& f : index->files) kinds[f.path] = f.kind;
    using Kind = archive::DeltaFile::Kind;
    // Every edited file, including the one whose size stayed the same, went out as a delta; the
    // all-random binary and the new file went whole.
    EXPECT_EQ(kinds, (std::map<std::string, Kind>{{"data/big.pak", Kind::Delta},
                                                  {"data/grows.bin", Kind::Delta},
                                                  {"data/shrinks.bin", Kind::Delta},
                                                  {"data/same_size.bin", Kind::Delta},
                                                  {"QOR.exe", Kind::Whole},
                                                  {"文本/新的.txt", Kind::Whole}}));
    // The delta archive must be under a tenth of the size of the whole patch.
    EXPECT_LT(std::filesystem::file_size(world.delta_file()) * 10, std::filesystem::file_size(world.patch_file()));

    // As a run killed while it was putting files in place leaves the folder:
    // two files already new (one of them the old version's size), a
    // temporary beside another.
    qor::testing::write_text(world.game / "data" / "grows.bin", new_tree()["data/grows.bin"]);
    qor::testing::write_text(world.game / "data" / "same_size.bin", new_tree()["data/same_size.bin"]);
    qor::testing::write_text(world.game / "data" / "big.pak.updating.tmp", "half");
    // Of the six files, big.pak and shrinks.bin are rebuilt from frames, QOR.exe and the new text
    // file are written whole, and the two already replaced count as already new. same_size.bin
    // counts as already new although its size equals the old one, so that verdict rests on
    // content, not size.
    const auto applied = archive::apply_delta_archive(world.game, world.delta_file(), {}, true);
    ASSERT_TRUE(applied.has_value()) << applied.error().detail;
    EXPECT_EQ(applied->rebuilt, 2u);
    EXPECT_EQ(applied->written, 2u);
    EXPECT_EQ(applied->already_new, 2u);
    // Equality with new_tree also proves that the stale big.pak.updating.tmp did not survive.
    EXPECT_EQ(game_files(world.game), new_tree());

    // Once more: everything is already new, nothing is written.
    const auto again = archive::apply_delta_archive(world.game, world.delta_file(), {});
    ASSERT_TRUE(again.has_value()) << again.error().detail;
    EXPECT_EQ(again->already_new, 6u);
    EXPECT_EQ(game_files(world.game), new_tree());
}

TEST(DeltaPatch, ARefusedDeltaLeavesEveryFileItsOldOrNewVersion) {
    using Refusal = archive::DeltaRefusal::Kind;
    struct Case {
        std::string name;
        std::function<void(DeltaWorld&)> damage;
        Refusal refusal;
        // True where the refusal comes while old files are checked, before anything is written.
        // Frame and digest failures come mid-apply, where only old-or-new is promised for each
        // file.
        bool nothing_written;
    } cases[] = {
        {"an old file that differs",
         [](DeltaWorld& w) { qor::testing::write_text(w.game / "data" / "shrinks.bin", "edited by the player"); },
         Refusal::OldFileDiffers, true},
        {"an old file of its old size that differs",
         [](DeltaWorld& w) {
             auto bytes = qor::testing::read_text(w.game / "data" / "big.pak");
             bytes.replace(bytes.size() / 3, 64, std::string(64, 'x'));
             qor::testing::write_text(w.game / "data" / "big.pak", bytes);
         },
         Refusal::OldFileDiffers, true},
        {"a damaged frame",
         [](DeltaWorld& w) {
             replace_entry(w.delta_file(), "frames/1.zst", [](std::string frame) {
                 // Flips bits in the middle byte of one frame, so its decompression or its result
                 // fails.
                 frame[frame.size() / 2] = static_cast<char>(frame[frame.size() / 2] ^ 0x5a);
                 return frame;
             });
         },
         Refusal::FrameFailed, false},
        {"a digest that does not match",
         [](DeltaWorld& w) {
             replace_entry(w.delta_file(), std::string(archive::kDeltaIndexEntry), [](std::string index) {
                 // Finds the newSha256 key after the path of grows.bin. at+12 steps over the
                 // 11-character key and its colon to the value's opening quote, and the first hex
                 // digit is toggled between 0 and 1, so it always changes.
                 const auto at = index.find("\"newSha256\"", index.find("data/grows.bin"));
                 const auto digit = index.find('"', at + 12) + 1;
                 index[digit] = index[digit] == '0' ? '1' : '0';
                 return index;
             });
         },
         Refusal::DigestMismatch, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeltaWorld world;
        c.damage(world);
        const Tree before = game_files(world.game);
        const auto applied = archive::apply_delta_archive(world.game, world.delta_file(), {}, true);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error().kind, c.refusal) << applied.error().detail;
        if (c.nothing_written) {
            EXPECT_EQ(game_files(world.game), before);
        } else {
            expect_each_old_or_new(world.game);
        }

        // The patch run takes the whole patch instead and ends at the same files.
        const auto reports = world.patch(world.pending());
        ASSERT_NE(reports.last_as<updater::UpdateFinished>(), nullptr) << reports.failure();
        EXPECT_EQ(game_files(world.game), new_tree());
        EXPECT_EQ(world.requests_for("/patches/1.0.1.zip"), 1u);
    }
}

TEST(DeltaPatchRun, TakesTheDeltaInsteadOfThePatchFromTheReferenceServices) {
    DeltaWorld world;
    // The version check passes on the delta offer, with its URL resolved against the service and
    // its size equal to that of the published file.
    const auto patches = world.pending();
    ASSERT_EQ(patches.size(), 1u);
    ASSERT_TRUE(patches[0].delta.has_value());
    EXPECT_EQ(patches[0].delta->url, world.realm->url + "/patches/1.0.1.delta.zip");
    EXPECT_EQ(patches[0].delta->size, std::filesystem::file_size(world.delta_file()));

    const auto reports = world.patch(patches);
    ASSERT_NE(reports.last_as<updater::UpdateFinished>(), nullptr) << reports.failure();
    // The fallback none would show here if the version file were missing.
    EXPECT_EQ(updater::read_client_version(world.game, "none"), "1.0.1");
    EXPECT_EQ(game_files(world.game), new_tree());
    EXPECT_EQ(world.requests_for("/patches/1.0.1.delta.zip"), 1u);
    EXPECT_EQ(world.requests_for("/patches/1.0.1.zip"), 0u);
    // The downloaded delta is removed once it has been applied.
    EXPECT_FALSE(std::filesystem::exists(archive::delta_download_path(world.game, "1.0.1")));
}

// Three ways the delta fails: bad bytes on the server, no file on the server, and an old file that
// no longer matches. Each must end with one whole-patch download and no delta left behind.
TEST(DeltaPatchRun, ADeltaThatCannotBeHadOrUsedFallsBackToThePatch) {
    struct Case {
        std::string name;
        std::function<void(DeltaWorld&)> change;
    } cases[] = {
        {"damaged on the server (its SHA-256 differs)",
         [](DeltaWorld& w) {
             auto bytes = qor::testing::read_text(w.delta_file());
             // One flipped bit a third of the way in changes the SHA-256 while the size stays as
             // advertised.
             bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 1);
             qor::testing::write_text(w.delta_file(), bytes);
         }},
        {"gone from the server", [](DeltaWorld& w) { std::filesystem::remove(w.delta_file()); }},
        {"a file edited by the player",
         [](DeltaWorld& w) { qor::testing::write_text(w.game / "data" / "big.pak", "edited by the player"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeltaWorld world;
        c.change(world);
        const auto reports = world.patch(world.pending());
        ASSERT_NE(reports.last_as<updater::UpdateFinished>(), nullptr) << reports.failure();
        EXPECT_EQ(game_files(world.game), new_tree());
        EXPECT_EQ(world.requests_for("/patches/1.0.1.zip"), 1u);
        EXPECT_FALSE(std::filesystem::exists(archive::delta_download_path(world.game, "1.0.1")));
    }
}

TEST(DeltaPatchRun, ALauncherThatPassesTheDeltaMembersByTakesThePatch) {
    DeltaWorld world;
    // The patch list as served carries the delta members...
    const auto http = qor::network::HttpClient::create();
    ASSERT_TRUE(http.has_value());
    const auto list = http->get(world.realm->url + "/api/v1/client/version/1.0.0");
    ASSERT_TRUE(list.has_value());
    EXPECT_NE(list->body.find("\"deltaUrl\""), std::string::npos) << list->body;
    // ...which a launcher that knows nothing of them never reads.
    auto patches = world.pending();
    ASSERT_EQ(patches.size(), 1u);
    // Dropping the offer makes the request look like one from a launcher that ignores the delta
    // fields.
    patches[0].delta.reset();
    const auto reports = world.patch(patches);
    ASSERT_NE(reports.last_as<updater::UpdateFinished>(), nullptr) << reports.failure();
    EXPECT_EQ(game_files(world.game), new_tree());
    EXPECT_EQ(world.requests_for("/patches/1.0.1.zip"), 1u);
    EXPECT_EQ(world.requests_for("/patches/1.0.1.delta.zip"), 0u);
}

TEST(DeltaPatch, OffersAndIndexesAreReadStrictlyWhereTheyMatterAndLenientlyWhereTheyDoNot) {
    // An incomplete or odd offer is passed by; the patch itself stays.
    const auto items = documents::parse_patch_list(
        R"([{"version":"1.0.1","downloadUrl":"p.zip","deltaUrl":"d.zip","deltaSha256":"ab","deltaSize":12},
            {"version":"1.0.2","downloadUrl":"q.zip","deltaUrl":"d.zip"},
            {"version":"1.0.3","downloadUrl":"r.zip","deltaUrl":7,"deltaSha256":"ab"},
            {"version":"1.0.4","downloadUrl":"s.zip","deltaUrl":"d.zip","deltaSha256":"ab","deltaSize":"big"}])");
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ((*items)[0].delta, (documents::DeltaOffer{"d.zip", 12, "ab"}));
    EXPECT_FALSE((*items)[1].delta.has_value());
    EXPECT_FALSE((*items)[2].delta.has_value());
    EXPECT_EQ((*items)[3].delta, (documents::DeltaOffer{"d.zip", std::nullopt, "ab"}));

    const std::string digest(64, 'a');
    archive::DeltaIndex index{"1.0.0", "1.0.1", {{"a/b.pak", archive::DeltaFile::Kind::Delta, "frames/0.zst", 10, digest, 12, digest, true}}};
    // Serialising and then parsing gives back an equal index.
    EXPECT_EQ(archive::parse_delta_index(archive::serialize_delta_index(index)), index);
    // Refused, in order: a top level that is not an object, a delta entry with only a whole
    // entry's fields, an unknown kind, a malformed digest, and one path named twice.
    const std::string refused[] = {
        "[]",
        R"({"files":[{"path":"a","kind":"delta","entry":"f","newSize":1,"newSha256":")" + digest + R"("}]})",
        R"({"files":[{"path":"a","kind":"patch","entry":"f","newSize":1,"newSha256":")" + digest + R"("}]})",
        R"({"files":[{"path":"a","kind":"whole","entry":"f","newSize":1,"newSha256":"xyz"}]})",
        R"({"files":[{"path":"a","kind":"whole","entry":"f","newSize":1,"newSha256":")" + digest +
            R"("},{"path":"a","kind":"whole","entry":"g","newSize":1,"newSha256":")" + digest + R"("}]})",
    };
    for (const auto& text : refused) EXPECT_FALSE(archive::parse_delta_index(text).has_value()) << text;
}

TEST(DeltaPatch, OneFileNamedTwiceInAnotherSpellingIsRefusedNotWaitedOn) {
    DeltaWorld world;
    replace_entry(world.delta_file(), std::string(archive::kDeltaIndexEntry), [](std::string index) {
        // The second file becomes the first one in capitals.
        const auto at = index.find("\"data/grows.bin\"");
        // The replacement is 14 characters plus two spaces, the same 16 bytes as the quoted name
        // it replaces, so the JSON stays valid and only the duplicate remains to be caught.
        return index.replace(at, 16, "\"DATA/BIG.PAK\"  ");
    });
    const auto applied = archive::apply_delta_archive(world.game, world.delta_file(), {}, true);
    ASSERT_FALSE(applied.has_value());
    // A name that differs only in case is treated as the same file and refused as unreadable
    // before any write, so the folder stays at old_tree.
    EXPECT_EQ(applied.error().kind, archive::DeltaRefusal::Kind::Unreadable) << applied.error().detail;
    EXPECT_EQ(game_files(world.game), old_tree());
}

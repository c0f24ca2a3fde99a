// The entry indexes qor-pack publishes, read back with the launcher's reader:
// bound to the manifest package or patch item that names them, and to the
// archive's directory as a repair reads it by Range.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>

#include "crypto/digest.hpp"
#include "documents/entry_index.hpp"
#include "documents/manifest.hpp"
#include "documents/update_service.hpp"
#include "publication/service_documents.hpp"
#include "support/publisher.hpp"

using namespace qor;
using qor::testing::Publisher;
using qor::testing::read_text;
using IndexReason = documents::IndexRefused::Reason;
using Json = nlohmann::json;

namespace {

// The archive's bytes from `offset` to its end: what `Range: bytes=offset-` gets.
std::string bytes_from(const std::filesystem::path& archive, std::uint64_t offset) {
    // read_text returns the whole archive, and substr keeps everything from the offset on. An
    // offset equal to the archive's size gives an empty string, and one past it throws
    // std::out_of_range.
    return read_text(archive).substr(static_cast<std::size_t>(offset));
}

// A manifest that does not parse is recorded as a non-fatal failure. An empty ClientManifest comes
// back, so a caller's ASSERT on the package count stops the test rather than reading missing
// packages.
documents::ClientManifest manifest_of(const Publisher& publisher) {
    auto manifest = documents::parse_client_manifest(read_text(publisher.publish / "client/manifest.json"));
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest.value_or(documents::ClientManifest{});
}

// The patch list a launcher at `version` gets, addresses left relative to the folder.
std::vector<documents::PatchItem> patch_list_of(const Publisher& publisher, std::string_view version) {
    // The rendered answer's body goes through the launcher's own patch-list reader, so the
    // server's rendering and the client's reading are tested together. On failure the list is
    // empty and the caller's size ASSERT stops the test.
    const auto answer = publication::render_patch_list(read_text(publisher.publish / "update/chain.json"), version, "");
    auto list = documents::parse_patch_list(answer.body);
    EXPECT_TRUE(list) << list.error();
    return list.value_or(std::vector<documents::PatchItem>{});
}

// Every entry of an index bound to its archive, by name: its SHA-256.
std::map<std::string, std::string> bind_and_list(const std::filesystem::path& folder, const std::string& archive_address,
                                                 const documents::EntryIndexRef& ref, const std::string& sha256,
                                                 std::uint64_t size) {
    const auto archive = folder / archive_address;
    const std::string body = read_text(folder / ref.url);
    // The check runs on the index bytes alone, given the item's index digest, the archive's digest
    // and its size. It yields directory_offset, which picks the tail of the archive to fetch
    // before binding. Binding needs those directory bytes, so it cannot come first.
    const auto index = documents::check_entry_index(body, {ref.sha256, sha256, size});
    EXPECT_TRUE(index) << archive_address << ": " << (index ? "" : index.error().detail);
    // On refusal an empty map is returned, so the caller's comparison fails instead of
    // dereferencing a failed result.
    if (!index) return {};
    const auto bound = documents::bind_entry_index(body, {ref.sha256, sha256, size}, bytes_from(archive, index->directory_offset));
    EXPECT_TRUE(bound) << archive_address << ": " << (bound ? "" : bound.error().detail);
    if (!bound) return {};
    // The index's own archive_sha256 must match the digest of the archive on disk. This holds
    // apart from the digest the caller passed in.
    EXPECT_EQ(index->archive_sha256, crypto::sha256_hex(read_text(archive)));
    std::map<std::string, std::string> listed;
    // Entries are compared by position, so binding is expected to line up each index entry with
    // the directory entry at the same place. The map is keyed by name, and each name carries its
    // indexed digest.
    for (std::size_t i = 0; i < bound->index.entries.size(); ++i) {
        EXPECT_EQ(bound->directory.entries[i].name, bound->index.entries[i].name);
        listed[bound->index.entries[i].name] = bound->index.entries[i].sha256;
    }
    return listed;
}

// Bytes are cast to unsigned char before std::toupper, because UTF-8 bytes are negative as char
// and passing them directly is undefined.
std::string upper_case(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// This is the expected side of a comparison: each file of a test tree, by name, mapped to the
// SHA-256 of its content.
std::map<std::string, std::string> digests_of(const qor::testing::Tree& tree) {
    std::map<std::string, std::string> digests;
    for (const auto& [name, content] : tree) digests[name] = crypto::sha256_hex(content);
    return digests;
}

}  // namespace

// Three versions are published with delta patches. Each package's index must bind to its archive,
// and together they must list the 1.0.0 client exactly. Each patch's index must list only the
// files that patch changes or adds.
TEST(EntryIndex, EveryPackageAndPatchQorPackPublishesIsBoundToItsArchiveAndItsDirectory) {
    Publisher publisher;
    qor::testing::publish_three_versions(publisher, /*delta=*/true);

    // The packages together hold the whole client, each entry with the
    // SHA-256 of its file.
    const auto manifest = manifest_of(publisher);
    // At least two packages are required, so the merge below really joins several indexes.
    ASSERT_GE(manifest.packages.size(), 2u);
    std::map<std::string, std::string> client;
    for (const auto& package : manifest.packages) {
        SCOPED_TRACE(package.path);
        ASSERT_TRUE(package.index);
        EXPECT_EQ(package.index->url, "client/packages/" + package.id + ".index.json");
        // std::map::merge moves only names not yet in `client`. A name already taken keeps its
        // first digest, and the duplicate stays behind in the source map.
        client.merge(bind_and_list(publisher.publish, package.path, *package.index, package.sha256, package.size));
    }
    // Equality with the whole 1.0.0 tree means no file is missing, none is extra, and every digest
    // matches.
    EXPECT_EQ(client, digests_of(qor::testing::client_1_0_0()));

    // Each patch item names the index of its patch: the changed and added files.
    const auto patches = patch_list_of(publisher, "1.0.0");
    // Patch p is paired with trees[p] and changed[p], so the list from 1.0.0 must come in that
    // order: first to 1.0.1, then to 1.0.2.
    ASSERT_EQ(patches.size(), 2u);
    const qor::testing::Tree trees[] = {qor::testing::client_1_0_1(), qor::testing::client_1_0_2()};
    // Each expected digest comes from the tree of the version the patch reaches. The non-ASCII
    // name checks that such paths survive indexing.
    const std::vector<std::string> changed[] = {{"QOR.exe", "data/big.pak", "文本/新的.txt"},
                                                {"Script.zpk", "bin/sound.dll", "data/big.pak"}};
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const auto& item = patches[p];
        SCOPED_TRACE(item.version);
        // Index, digest and size are optional on a patch item, and binding needs all three.
        ASSERT_TRUE(item.index && item.sha256 && item.size);
        const std::string address = item.download_url.substr(1);  // "/patches/..." on no host
        // The leading slash is stripped because joining an absolute path with std::filesystem's
        // operator/ would replace the publish folder instead of appending to it.
        const std::string index_address = item.index->url.substr(1);
        EXPECT_EQ(index_address, "patches/" + item.version + ".index.json");
        std::map<std::string, std::string> expected;
        for (const auto& name : changed[p]) expected[name] = crypto::sha256_hex(trees[p].at(name));
        EXPECT_EQ(bind_and_list(publisher.publish, address, {index_address, item.index->sha256}, *item.sha256, *item.size),
                  expected);
        // The delta archive needs none.
        EXPECT_FALSE(std::filesystem::exists(publisher.publish / ("patches/" + item.version + ".delta.index.json")));
    }
}

// After a republish reuses the package paths, bind_entry_index must accept only the current index
// and directory. It must refuse each mismatch with the Reason given in the table, and accept
// upper-case digests and a missing size.
TEST(EntryIndex, AnIndexOrDirectoryThatIsNotTheNamedOneIsRefused) {
    // 1.0.0 published, then a newer client over it: the same package paths
    // now hold other archives, and an old index may still lie about.
    Publisher publisher;
    publisher.client(qor::testing::client_1_0_0(), "1.0.0");
    // The old index and archive are read into memory before the second publish overwrites the
    // files at the same paths.
    const auto old_package = manifest_of(publisher).packages.front();
    const std::string old_index = read_text(publisher.publish / old_package.index->url);
    const std::string old_archive = read_text(publisher.publish / old_package.path);
    publisher.client(qor::testing::client_1_0_2(), "1.0.2");
    const auto package = manifest_of(publisher).packages.front();
    // These two ASSERTs are the precondition for the table: the path is the same but the archive
    // behind it differs.
    ASSERT_EQ(package.path, old_package.path);
    ASSERT_NE(package.sha256, old_package.sha256);
    const std::string index = read_text(publisher.publish / package.index->url);
    const auto offset = documents::parse_entry_index(index)->directory_offset;
    const std::string directory = bytes_from(publisher.publish / package.path, offset);
    // The old directory is cut from the old archive at the old index's offset, so it is a
    // well-formed directory of another archive.
    const std::string old_directory = old_archive.substr(documents::parse_entry_index(old_index)->directory_offset);

    std::string flipped = directory;
    // Flipping the lowest bit of the middle byte keeps the length, so only a check of the
    // directory's content can catch it.
    flipped[flipped.size() / 2] ^= 0x01;
    const struct {
        std::string what;
        std::string body;
        std::string index_sha256, archive_sha256;
        std::optional<std::uint64_t> archive_size;
        std::string directory;
        std::optional<IndexReason> refused;
    } cases[] = {
        {"the new index, directory and digests", index, package.index->sha256, package.sha256, package.size, directory,
         std::nullopt},
        {"without the archive's size", index, package.index->sha256, package.sha256, std::nullopt, directory, std::nullopt},
        {"digests in upper case", index, upper_case(package.index->sha256),
         upper_case(package.sha256), package.size, directory, std::nullopt},
        {"the old index left at the reused path", old_index, package.index->sha256, package.sha256, package.size,
         directory, IndexReason::NotTheNamedIndex},
        {"an index whose digest is named, of another archive", old_index, crypto::sha256_hex(old_index),
         package.sha256, package.size, directory, IndexReason::OtherArchive},
        {"an item whose size is not the indexed archive's", index, package.index->sha256, package.sha256,
         package.size + 1, directory, IndexReason::OtherArchive},
        {"an item without the archive's SHA-256", index, package.index->sha256, "", package.size, directory,
         IndexReason::OtherArchive},
        {"the old archive's directory", index, package.index->sha256, package.sha256, package.size, old_directory,
         IndexReason::OtherDirectory},
        {"a directory with one flipped bit", index, package.index->sha256, package.sha256, package.size, flipped,
         IndexReason::OtherDirectory},
        {"a directory cut one byte short", index, package.index->sha256, package.sha256, package.size,
         directory.substr(1), IndexReason::OtherDirectory},
        {"not an index", "{}", crypto::sha256_hex("{}"), package.sha256, package.size, directory, IndexReason::Unreadable},
    };
    // Each row passes its body, its three expected values and its directory. Rows without a Reason
    // must bind; the others must be refused with exactly that Reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bound = documents::bind_entry_index(c.body, {c.index_sha256, c.archive_sha256, c.archive_size}, c.directory);
        if (!c.refused) {
            EXPECT_TRUE(bound) << bound.error().detail;
            continue;
        }
        // This is an ASSERT, not an EXPECT, so error() is never read from a result that succeeded.
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error().reason, *c.refused) << bound.error().detail;
    }
}

// An index with edge values, 0xFFFFFFFF and zeros, plus a non-ASCII name, must survive rendering
// and parsing unchanged. Each altered copy of it must be refused.
TEST(EntryIndex, ReadsWhatItRendersAndRefusesNamesTheLauncherRefusesAndMalformedMembers) {
    const std::string digest(64, 'a');
    const documents::EntryIndex index{5000, digest, 4000, std::string(64, 'b'),
                                      {{"QOR.exe", 10, 0xFFFFFFFF, std::string(64, 'c')},
                                       {"文本/说明.txt", 0, 0, std::string(64, 'd')}}};
    const std::string rendered = documents::render_entry_index(index);
    EXPECT_EQ(documents::parse_entry_index(rendered), index);

    // `with` reparses the rendered JSON, applies one change and serialises it again. Each refused
    // body then differs from a valid one in just that member.
    const auto with = [&](const std::function<void(Json&)>& change) {
        Json document = Json::parse(rendered);
        change(document);
        return document.dump();
    };
    // Only the first entry's name is replaced. The second entry keeps "文本/说明.txt", so naming the
    // first the same makes a duplicate.
    const auto named = [&](std::string name) { return with([&](Json& d) { d["entries"][0]["name"] = name; }); };
    // In the table, 0x100000000 is one past the largest 32-bit value. The trailing spaces keep the
    // JSON valid, so only the size limit can refuse that row. Two concatenated documents must be
    // refused as trailing content.
    const struct {
        std::string what, body;
    } refused[] = {
        {"a parent folder", named("../evil.dll")},
        {"a drive", named("C:/Windows/evil.dll")},
        {"a rooted name", named("/etc/passwd")},
        {"a device name", named("bin/nul.txt")},
        {"a name twice", named("文本/说明.txt")},
        {"a CRC-32 past 32 bits", with([](Json& d) { d["entries"][0]["crc32"] = 0x100000000ull; })},
        {"a digest that is not hexadecimal", with([](Json& d) { d["entries"][1]["sha256"] = std::string(64, 'g'); })},
        {"a short archive digest", with([](Json& d) { d["archiveSha256"] = std::string(63, 'a'); })},
        {"no entries", with([](Json& d) { d.erase("entries"); })},
        {"a negative size", with([](Json& d) { d["entries"][0]["size"] = -1; })},
        {"a directory past the archive's end", with([](Json& d) { d["directoryOffset"] = 5000; })},
        {"larger than an index may be", rendered + std::string(documents::kMaxEntryIndexBytes, ' ')},
        {"two documents", rendered + rendered},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(documents::parse_entry_index(c.body));
    }
}

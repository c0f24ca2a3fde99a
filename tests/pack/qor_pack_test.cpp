// qor-pack run as a child process on client trees built here; what it writes
// is read back with a JSON parser, libzip and the launcher's own extraction.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "archive/extract.hpp"
#include "built_programs.hpp"
#include "crypto/digest.hpp"
#include "crypto/minisign.hpp"
#include "support/archive_words.hpp"
#include "support/file_tree.hpp"
#include "support/program_runner.hpp"
#include "support/zip_fixture.hpp"
#include "test_support.hpp"

using qor::testing::ChildRun;
using qor::testing::random_bytes;
using qor::testing::read_text;
using qor::testing::TempDir;
using qor::testing::tree_of;
using qor::testing::write_tree;
using qor::testing::zip_entry_names;
using Json = nlohmann::json;
using Tree = std::map<std::string, std::string>;
namespace stdfs = std::filesystem;

namespace {

// Runs the built qor-pack as a child process with these arguments. The tests then read `status`,
// `out` and `err` from the returned ChildRun.
ChildRun qor_pack(const std::vector<std::string>& args) { return qor::testing::run_child(qor::testing::built::pack(), args); }

// Parses the whole file at once. A malformed file makes nlohmann's parse throw, so the test fails
// instead of comparing a partial value.
Json read_json(const stdfs::path& path) { return Json::parse(read_text(path)); }

// Hex SHA-256 of the file's full bytes, matched against the `sha256` fields that qor-pack writes
// into chain.json and manifest.json.
std::string sha256_of(const stdfs::path& path) { return qor::crypto::sha256_hex(read_text(path)); }

// A small client: text, binary, an empty file, nested and non-ASCII names.
Tree old_client() {
    // The tests rebuild this tree several times and compare what qor-pack produced against a fresh
    // copy. So random_bytes must return the same bytes for the same size and second argument, and
    // each file gets its own second argument so that no two contents match.
    return {{"QOR.exe", random_bytes(40000, 1)},
            {"Script.zpk", std::string(30000, 's')},
            {"bin/render.dll", random_bytes(9000, 2)},
            {"bin/sound.dll", random_bytes(7000, 3)},
            {"data/maps/world.dat", random_bytes(50000, 4)},
            {"data/empty.txt", ""},
            {"文本/说明.txt", "旧的说明"},
            {"retired.txt", "only in the old client"}};
}

// The old client with two files changed, two added, one removed and one
// rewritten with the same bytes.
Tree new_client() {
    // Starting from the old tree keeps QOR.exe, bin/sound.dll and the data files byte-equal, so a
    // correct patch must leave them out.
    Tree tree = old_client();
    // Same length (30000) but different bytes, so the patch cannot decide by size alone.
    // bin/render.dll below is the same kind of change at 9000 bytes.
    tree["Script.zpk"] = std::string(30000, 't');
    tree["bin/render.dll"] = random_bytes(9000, 20);
    tree["bin/physics.dll"] = random_bytes(5000, 21);
    tree["文本/新的.txt"] = "新增";
    // A removed file. A patch archive can only add or overwrite, so the patch test expects a
    // stderr notice naming it, and expects it to survive extraction.
    tree.erase("retired.txt");
    return tree;
}

struct PublishWorld {
    TempDir root;
    // Members initialise in declaration order, so `root` must stay declared before these paths,
    // which are built from it.
    stdfs::path old_dir = root / "old", new_dir = root / "new", out = root / "publish";

    // Only the two source trees are written; `out` is left for qor-pack to create and fill.
    PublishWorld() {
        write_tree(old_dir, old_client());
        write_tree(new_dir, new_client());
    }

    std::string arg(const stdfs::path& p) const { return p.string(); }

    // The `client` subcommand with source, publish folder and `--version`. Extra flags such as
    // `--package-size` or `--content-url` are appended after them.
    ChildRun client(const stdfs::path& source, std::string_view version, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"client", arg(source), arg(out), "--version", std::string(version)};
        args.insert(args.end(), extra.begin(), extra.end());
        return qor_pack(args);
    }
    ChildRun integrity(const stdfs::path& source) const {
        // Core files are named by a literal name, a pattern within `bin`, and a pattern under a
        // non-ASCII folder. The patch test expects these three to be saved to core-patterns.txt
        // and reused when a later patch refreshes integrity.json.
        return qor_pack({"integrity", arg(source), "--out", arg(out), "--core", "QOR.exe", "bin/*.dll", "文本/**"});
    }
    ChildRun patch(const stdfs::path& from, const stdfs::path& to, std::string_view version,
                   std::vector<std::string> extra = {}) const {
        // Argument order is from-folder, to-folder, publish folder, then `--version`, followed by
        // any extra flags.
        std::vector<std::string> args = {"patch", arg(from), arg(to), arg(out), "--version", std::string(version)};
        args.insert(args.end(), extra.begin(), extra.end());
        return qor_pack(args);
    }
};

// EXPECT rather than ASSERT, so a failed step still lets the later checks run, with the child's
// stderr printed.
void expect_success(const ChildRun& run) { EXPECT_EQ(run.status, 0) << run.err; }

// Unix seconds from the system clock, used to bracket the `expires` value written at signing.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

TEST(QorPack, SameInputGivesByteIdenticalOutput) {
    PublishWorld world;
    Tree runs[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Time stamps and read/write modes of the inputs must not reach the
        // output; only whether a file is a program does.
        const auto stamp = stdfs::file_time_type::clock::now() - std::chrono::hours(24 * (run + 1));
        // Walks the whole root, old and new trees alike. In the second run this also includes the
        // previous output, which is deleted right after.
        for (const auto& item : stdfs::recursive_directory_iterator(world.root.path())) {
            if (!item.is_regular_file()) continue;
            stdfs::last_write_time(item.path(), stamp);
            // Both modes carry no execute bit and differ only in group and other bits, so nothing
            // about the program flag changes between runs.
            stdfs::permissions(item.path(), run == 0 ? stdfs::perms(0644) : stdfs::perms(0660));
        }
        // Without this clear, the second run would find 1.0.1 already in chain.json, and the patch
        // would be refused as "already published".
        stdfs::remove_all(world.out);
        // The old client holds about 136 000 bytes, so 64K forces several packages, and the split
        // itself must also be reproducible.
        expect_success(world.client(world.old_dir, "1.0.0", {"--package-size", "64K"}));
        expect_success(world.integrity(world.old_dir));
        expect_success(world.patch(world.old_dir, world.new_dir, "1.0.1", {"--notice", "新版本"}));
        runs[run] = tree_of(world.out);
    }
    // Guards against both runs producing a near-empty folder, which would compare equal without
    // proving anything.
    EXPECT_GT(runs[0].size(), 6u);
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(QorPack, PatchHoldsChangedAndAddedFilesAndBringsTheOldClientToTheNew) {
    PublishWorld world;
    expect_success(world.client(world.old_dir, "1.0.0"));
    expect_success(world.integrity(world.old_dir));
    // Builds the expected integrity.json as a `fileChecks` array of path and MD5 of the content.
    // JSON arrays compare element by element, so names are passed in byte order of their UTF-8
    // paths: uppercase before lowercase, the CJK folder last.
    const auto core_list = [](const Tree& client, std::vector<std::string> names) {
        Json checks = Json::array();
        for (const auto& name : names) checks.push_back({{"path", name}, {"md5", qor::crypto::md5_hex(client.at(name))}});
        return Json{{"fileChecks", checks}};
    };
    // Only pattern matches appear: Script.zpk, the data files and retired.txt are absent.
    EXPECT_EQ(read_json(world.out / "update" / "integrity.json"),
              core_list(old_client(), {"QOR.exe", "bin/render.dll", "bin/sound.dll", "文本/说明.txt"}));
    // One pattern per line, in argument order, each ending in a newline.
    EXPECT_EQ(read_text(world.out / "update" / "core-patterns.txt"), "QOR.exe\nbin/*.dll\n文本/**\n");

    // `--force` should become `forceUpdate: true`. The notice mixes CJK text and `&` so its exact
    // text can be checked in both JSON files.
    const ChildRun run = world.patch(world.old_dir, world.new_dir, "1.0.1", {"--force", "--notice", "修复 & fixes"});
    expect_success(run);
    // A removed file is not an error: the run succeeds and names the file on stderr.
    EXPECT_NE(run.err.find("retired.txt"), std::string::npos) << run.err;

    const auto archive = world.out / "patches" / "1.0.1.zip";
    // Exactly the two changed and two added files, in byte order. Unchanged files, including the
    // empty one, stay out.
    EXPECT_EQ(zip_entry_names(archive),
              (std::vector<std::string>{"Script.zpk", "bin/physics.dll", "bin/render.dll", "文本/新的.txt"}));

    // Unpacked by the launcher over the old client, it gives the new one
    // (plus the file a patch cannot remove).
    TempDir game;
    // The game folder starts as the old client, as a player's install would be before patching.
    write_tree(game.path(), old_client());
    const auto extracted = qor::archive::extract_archive(game.path(), archive);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    Tree expected = new_client();
    // Extraction only adds or overwrites, so the removed file stays with its old contents.
    expected["retired.txt"] = old_client()["retired.txt"];
    EXPECT_TRUE(tree_of(game.path()) == expected);

    // `base` is the first published client. Each patch records where it starts, its archive path
    // relative to the publish root, the notice, the force flag, and the digest and size of the
    // archive as written. The raw string is spliced so the real digest and size land inside the
    // JSON text.
    EXPECT_EQ(read_json(world.out / "update" / "chain.json"),
              Json::parse(R"({"base":"1.0.0","patches":[{"from":"1.0.0","version":"1.0.1",
                  "downloadUrl":"patches/1.0.1.zip","description":"修复 & fixes","forceUpdate":true,
                  "sha256":")" + sha256_of(archive) + R"(","size":)" + std::to_string(stdfs::file_size(archive)) + R"(}]})"));
    // version.json describes only the newest patch, carrying the same notice and force flag.
    EXPECT_EQ(read_json(world.out / "update" / "version.json"),
              Json::parse(R"({"version":"1.0.1","downloadUrl":"patches/1.0.1.zip","description":"修复 & fixes",
                  "forceUpdate":true})"));
    // The core-file list follows the new client with the patterns kept by `integrity`.
    EXPECT_EQ(read_json(world.out / "update" / "integrity.json"),
              core_list(new_client(), {"QOR.exe", "bin/physics.dll", "bin/render.dll", "bin/sound.dll",
                                       "文本/新的.txt", "文本/说明.txt"}));

    // The next patch starts where this one ended.
    const auto newer = world.root / "newer";
    // Only QOR.exe changes, so the next archive must hold that single entry.
    Tree newer_tree = new_client();
    newer_tree["QOR.exe"] = random_bytes(40000, 99);
    write_tree(newer, newer_tree);
    // No `--force` and no `--notice` this time, to see what defaults a later patch gets.
    expect_success(world.patch(world.new_dir, newer, "1.0.2"));
    const Json chain = read_json(world.out / "update" / "chain.json");
    // The new patch is appended; the earlier entry stays in the chain.
    ASSERT_EQ(chain["patches"].size(), 2u);
    // `from` is taken from the previous patch's version, not from the client base 1.0.0.
    EXPECT_EQ(chain["patches"][1]["from"], "1.0.1");
    // The force flag is not inherited from the previous patch; without `--force` it is false.
    EXPECT_EQ(chain["patches"][1]["forceUpdate"], false);
    EXPECT_EQ(zip_entry_names(world.out / "patches" / "1.0.2.zip"), std::vector<std::string>{"QOR.exe"});
    EXPECT_EQ(read_json(world.out / "update" / "version.json")["version"], "1.0.2");
}

TEST(QorPack, RefusalsLeaveThePublishFolderAsItWas) {
    // `args` is a function of the world because the paths exist only once a PublishWorld is built.
    // `error_part` is a substring that stderr must contain.
    struct Case {
        std::string label;
        bool publish_client_first;
        std::function<std::vector<std::string>(const PublishWorld&)> args;
        std::string error_part;
    } cases[] = {
        {"patch with nothing published", false,
         [](const PublishWorld& w) {
             // `out` holds no client yet, so there is nothing for a patch to extend.
             return std::vector<std::string>{"patch", w.arg(w.old_dir), w.arg(w.new_dir), w.arg(w.out), "--version", "1.0.1"};
         },
         "no published version"},
        {"patch to the published version", true,
         [](const PublishWorld& w) {
             return std::vector<std::string>{"patch", w.arg(w.old_dir), w.arg(w.new_dir), w.arg(w.out), "--version", "1.0.0"};
         },
         "already published"},
        {"patch to an older version", true,
         [](const PublishWorld& w) {
             // 0.9.10 is older than the 1.0.0 client published first.
             return std::vector<std::string>{"patch", w.arg(w.old_dir), w.arg(w.new_dir), w.arg(w.out), "--version", "0.9.10"};
         },
         "not newer"},
        {"patch without changes", true,
         [](const PublishWorld& w) {
             // The same folder on both sides, so no file differs.
             return std::vector<std::string>{"patch", w.arg(w.old_dir), w.arg(w.old_dir), w.arg(w.out), "--version", "1.0.1"};
         },
         "nothing to publish"},
        {"patch from a missing folder", true,
         [](const PublishWorld& w) {
             // `nope` is never created under the root.
             return std::vector<std::string>{"patch", w.arg(w.root / "nope"), w.arg(w.new_dir), w.arg(w.out), "--version",
                                             "1.0.1"};
         },
         "not a folder"},
        {"integrity pattern matching nothing", true,
         [](const PublishWorld& w) {
             // One pattern matches QOR.exe but the misspelt one matches nothing. The whole run is
             // refused, and the message names the pattern.
             return std::vector<std::string>{"integrity", w.arg(w.old_dir), "--out", w.arg(w.out), "--core", "QOR.exe",
                                             "Scirpt.zpk"};
         },
         "Scirpt.zpk"},
    };
    // A fresh world per case keeps one case's output from affecting the next one's snapshot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PublishWorld world;
        if (c.publish_client_first) expect_success(world.client(world.old_dir, "1.0.0"));
        // The snapshot is taken after the optional client publish, so any write by the refused
        // command, even a partial one, shows up as a difference.
        const Tree before = tree_of(world.out);
        const ChildRun run = qor_pack(c.args(world));
        // Refusals exit 1, distinct from the usage errors in BadUsageExitsWithTwo, which exit 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
        EXPECT_TRUE(tree_of(world.out) == before);
    }
}

TEST(QorPack, ClientPackagesHoldEveryFileOnceWithTheirSizesAndDigests) {
    PublishWorld world;
    Tree source;
    // 40 files of 1000, 1997, … up to 1000 + 997·39 = 39883 bytes, about 818 000 bytes in all, so
    // many 64 KiB packages are needed.
    for (int i = 0; i < 40; ++i) {
        source["data/part" + std::to_string(i) + ".bin"] = random_bytes(1000 + 997 * static_cast<std::size_t>(i), i);
    }
    // 204 800 bytes, over the 65 536-byte package size, so it has to sit alone in a package.
    source["movies/intro.bik"] = random_bytes(200 * 1024, 77);  // larger than a package
    source["QOR.exe"] = random_bytes(30000, 78);
    const auto src = world.root / "client";
    write_tree(src, source);
    // A played-in folder: the player's settings and the files of the launcher
    // and qor-cli stay out.
    write_tree(src, {{"Config.toml", "server_url = \"mine\""}, {".qor-client-version", "1.9.0"},
                     {"qor-cli.log", "log lines"}, {"qor-cli.log.1", "older"}, {".qor-pkg-001.zip.part", "partial"},
                     {".qor-folder.lock", ""}});
    // Written as "64KiB" here and as "64K" elsewhere, so both spellings are exercised.
    // `--content-url` should come back as the manifest's `base_url`.
    const ChildRun run = world.client(src, "2.0.0", {"--package-size", "64KiB", "--content-url", "https://cdn.example/qor"});
    expect_success(run);
    // Only four of the six skipped files have their notice checked. The version file and the
    // rotated log are covered by the package contents matching `source`.
    for (const std::string name : {"Config.toml", "qor-cli.log", ".qor-pkg-001.zip.part", ".qor-folder.lock"}) {
        // The notice is matched through its closing newline, so the full file name must end the
        // line.
        EXPECT_NE(run.err.find("not published (the player's settings or a launcher state file): " + name + "\n"),
                  std::string::npos) << run.err;
    }

    const Json manifest = read_json(world.out / "client" / "manifest.json");
    EXPECT_EQ(manifest["version"], "2.0.0");
    EXPECT_EQ(manifest["base_url"], "https://cdn.example/qor");
    // A multiset, so a file packed twice is counted twice and breaks the size equality after the
    // loop.
    std::multiset<std::string> packed;
    std::uint64_t download = 0, extracted = 0;
    TempDir game;
    for (const Json& package : manifest["packages"]) {
        SCOPED_TRACE(package.dump());
        const std::string id = package["id"];
        // The path is relative to the publish root and named from the package id.
        EXPECT_EQ(package["path"], "client/packages/" + id + ".zip");
        const auto archive = world.out / "client" / "packages" / (id + ".zip");
        // `size` and `sha256` describe the archive file as stored, while `extracted_size` below is
        // the sum of the source sizes of its entries.
        EXPECT_EQ(package["size"], stdfs::file_size(archive));
        EXPECT_EQ(package["sha256"], sha256_of(archive));
        const auto names = zip_entry_names(archive);
        std::uint64_t bytes = 0;
        // `source.at` throws on a name that is not in the source tree, so any stray launcher or
        // player file inside a package fails the test.
        for (const auto& name : names) bytes += source.at(name).size();
        EXPECT_EQ(package["file_count"], names.size());
        EXPECT_EQ(package["extracted_size"], bytes);
        // Only a file larger than the package size makes a package larger than that.
        const bool holds_big_file = std::ranges::find(names, "movies/intro.bik") != names.end();
        // The big file's package must hold nothing else; every other package holds at most 64 ×
        // 1024 = 65 536 bytes before compression.
        EXPECT_TRUE(holds_big_file ? names.size() == 1 : bytes <= 64u * 1024);
        packed.insert(names.begin(), names.end());
        download += package["size"].get<std::uint64_t>();
        extracted += bytes;
        // All packages are extracted into one folder, which must end up identical to the source.
        const auto unpacked = qor::archive::extract_archive(game.path(), archive);
        ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    }
    // With about 1 MB of input and 64 KiB packages, a result of three or fewer would mean the
    // limit was ignored.
    EXPECT_GT(manifest["packages"].size(), 3u);
    EXPECT_EQ(packed.size(), source.size());
    // Equal counts with and without duplicates mean each source file was packed exactly once.
    EXPECT_EQ(std::set<std::string>(packed.begin(), packed.end()).size(), source.size());
    // Both totals must be plain sums over the packages listed.
    EXPECT_EQ(manifest["total_download_size"], download);
    EXPECT_EQ(manifest["total_extracted_size"], extracted);
    EXPECT_TRUE(tree_of(game.path()) == source);

    // A first client starts the patch chain.
    EXPECT_EQ(read_json(world.out / "update" / "chain.json"), Json::parse(R"({"base":"2.0.0","patches":[]})"));
    // A first client starts the chain, so version.json names the client itself.
    EXPECT_EQ(read_json(world.out / "update" / "version.json")["version"], "2.0.0");
}

// A native game program published from a Unix folder must start once the
// launcher has unpacked it, from the full client and from a patch alike.
TEST(QorPack, ProgramsStayExecutableThroughPackagesAndPatches) {
    PublishWorld world;
    // Adds the three execute bits on top of the file's current mode, as `chmod +x` would.
    const auto make_program = [](const stdfs::path& file) {
        stdfs::permissions(file, stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec,
                           stdfs::perm_options::add);
    };
    // Only QOR.exe is a program in the old client; render.dll becomes one only in the new client.
    make_program(world.old_dir / "QOR.exe");
    make_program(world.new_dir / "bin" / "render.dll");
    // 16K packages keep the 40 000-byte QOR.exe in a package of its own, alongside others, so the
    // bit must survive package extraction.
    expect_success(world.client(world.old_dir, "1.0.0", {"--package-size", "16K"}));
    expect_success(world.patch(world.old_dir, world.new_dir, "1.0.1"));

    TempDir game;
    for (const auto& package : stdfs::directory_iterator(world.out / "client" / "packages")) {
        const auto unpacked = qor::archive::extract_archive(game.path(), package.path());
        ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    }
    // Only the owner's execute bit is checked on the extracted file.
    const auto executable = [&](const char* name) {
        return (stdfs::status(game / name).permissions() & stdfs::perms::owner_exec) != stdfs::perms::none;
    };
    EXPECT_TRUE(executable("QOR.exe"));
    EXPECT_FALSE(executable("Script.zpk"));
    // render.dll is not a program in the old client, so its package must not mark it as one.
    EXPECT_FALSE(executable("bin/render.dll"));

    // The patch is extracted over the unpacked client, as the launcher applies it.
    const auto patched = qor::archive::extract_archive(game.path(), world.out / "patches" / "1.0.1.zip");
    ASSERT_TRUE(patched.has_value()) << patched.error();
    // render.dll changed and gained the bit in the new client, so the patch entry must carry it.
    EXPECT_TRUE(executable("bin/render.dll"));
    // physics.dll is new but was never given the bit, so it stays non-executable.
    EXPECT_FALSE(executable("bin/physics.dll"));
    // QOR.exe is not in the patch, so it keeps the bit from its package.
    EXPECT_TRUE(executable("QOR.exe"));
}

TEST(QorPack, ClientKeepsANewerPatchChainAndRestartsAnOlderOne) {
    PublishWorld world;
    expect_success(world.client(world.old_dir, "1.0.0"));
    expect_success(world.patch(world.old_dir, world.new_dir, "1.0.1"));
    // Raw text, so the later check is byte-for-byte and not just equal as JSON.
    const std::string chain_before = read_text(world.out / "update" / "chain.json");

    // The client at the newest version: players who install it are current.
    expect_success(world.client(world.new_dir, "1.0.1"));
    // Republishing the client at the chain's last version leaves chain.json byte-identical.
    EXPECT_EQ(read_text(world.out / "update" / "chain.json"), chain_before);
    EXPECT_EQ(read_json(world.out / "update" / "version.json")["version"], "1.0.1");
    EXPECT_EQ(read_json(world.out / "client" / "manifest.json")["version"], "1.0.1");

    // 1.1.0 is beyond the last patch, so the old patches cannot bring anyone to it.
    const ChildRun newer = world.client(world.new_dir, "1.1.0");
    expect_success(newer);
    // The dropped patches are announced on stderr, and the run still succeeds.
    EXPECT_NE(newer.err.find("no longer offered"), std::string::npos) << newer.err;
    EXPECT_EQ(read_json(world.out / "update" / "chain.json"), Json::parse(R"({"base":"1.1.0","patches":[]})"));
    // With no patch to offer, the URL and notice are empty and the force flag is false.
    EXPECT_EQ(read_json(world.out / "update" / "version.json"),
              Json::parse(R"({"version":"1.1.0","downloadUrl":"","description":"","forceUpdate":false})"));
}

TEST(QorPack, BadUsageExitsWithTwo) {
    TempDir dir;
    const std::string d = dir.path().string();
    // Covers: missing arguments or subcommand, unknown flags, a flag without its value, a version
    // that would leave the patches folder as a file name, bad and zero package sizes, an address
    // with no scheme, `integrity` without `--out` or `--core`, `--sign` or `sign` without a
    // fitting address pair, addresses or validity given without signing, validity outside 1–365
    // days, and `keygen` with no base name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"patch", d, d},
        {"patch", d, d, d},
        {"patch", d, d, d, "--version", "1.0.1", "--bogus"},
        {"patch", d, d, d, "--version"},
        {"patch", d, d, d, "--version", "../1.0.1"},
        {"client", d, d},
        {"client", d, d, "--version", "1.0", "--package-size", "12Q"},
        {"client", d, d, "--version", "1.0", "--package-size", "0"},
        {"client", d, d, "--version", "1.0", "--base-url", "cdn.example"},
        {"integrity", d, "--out", d},
        {"integrity", d, "--core", "QOR.exe"},
        {"patch", d, d, d, "--version", "1.0.1", "--sign", d + "/k.key"},
        {"sign", d, "--key", d + "/k.key"},
        // Signing names both addresses, each once, plainly.
        {"sign", d, "--key", d + "/k.key", "--update-url", "http://h/svc"},
        {"sign", d, "--key", d + "/k.key", "--content-url", "http://h/cdn"},
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h", "--content-url", "http://h/cdn"},
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h/?realm=beta"},
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h/a b"},
        {"sign", d, "--key", d + "/k.key", "--update-url", "ftp://h", "--content-url", "http://h"},
        {"patch", d, d, d, "--version", "1.0.1", "--sign", d + "/k.key", "--update-url", "http://h"},
        // The addresses and the validity mean something only when signing.
        {"patch", d, d, d, "--version", "1.0.1", "--update-url", "http://h"},
        {"integrity", d, "--out", d, "--core", "QOR.exe", "--base-url", "http://h"},
        {"client", d, d, "--version", "1.0", "--update-url", "http://h"},
        {"client", d, d, "--version", "1.0", "--valid-for", "7"},
        // A version record holds for 1 to 365 whole days.
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h", "--valid-for", "0"},
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h", "--valid-for", "366"},
        {"sign", d, "--key", d + "/k.key", "--base-url", "http://h", "--valid-for", "7d"},
        {"keygen"},
    };
    // Every case runs against the same empty folder, which is also the output folder where one
    // applies.
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ChildRun run = qor_pack(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Try 'qor-pack --help'"), std::string::npos) << run.err;
        // The folder must still be empty: a usage error writes nothing before exiting.
        EXPECT_TRUE(tree_of(dir.path()).empty());
    }
    // `--help` after a subcommand is not a usage error; it exits 0 and prints usage on stdout.
    const ChildRun help = qor_pack({"patch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: qor-pack"), std::string::npos);
}

TEST(QorPack, KeygenSignForTwoAddressesAndAnUnsignedChangeThatDropsTheOldSignatures) {
    PublishWorld world;
    // keygen writes `<base>.key` and `<base>.pub`, creating the `keys` folder along the way.
    const auto base = world.root / "keys/publisher";
    const ChildRun made = qor_pack({"keygen", base.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // stdout includes the compile flag for embedding the public key into the launcher build.
    EXPECT_NE(made.out.find("-DQOR_PUBLISHER_KEYS=RW"), std::string::npos) << made.out;
    stdfs::path secret = base, pub = base;
    // `+=` appends text to the last path component, giving publisher.key next to publisher.pub.
    secret += ".key";
    pub += ".pub";
    // Masking with `perms::all` compares only permission bits: the secret key must be exactly
    // owner read and write (0600).
    EXPECT_EQ(stdfs::status(secret).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
    // A key is never overwritten.
    const std::string secret_text = read_text(secret);
    // A second keygen to the same base is refused with exit 1.
    EXPECT_EQ(qor_pack({"keygen", base.string()}).status, 1);
    EXPECT_EQ(read_text(secret), secret_text);

    expect_success(world.client(world.old_dir, "1.0.0"));
    expect_success(world.integrity(world.old_dir));
    // One call signs for an update service and a content host at addresses
    // of their own: each signature names the path its document is asked at.
    const auto signed_at = now_seconds();
    // The update URL ends in a slash and the content URL does not. The expected `path:` fields
    // show neither produces a doubled slash.
    expect_success(world.patch(world.old_dir, world.new_dir, "1.0.1",
                               {"--sign", secret.string(), "--update-url", "http://127.0.0.1:1/svc/", "--content-url",
                                "http://127.0.0.2:1/cdn", "--valid-for", "7"}));
    const auto key = qor::crypto::parse_minisign_public_key(read_text(pub));
    ASSERT_TRUE(key.has_value());
    const std::vector<qor::crypto::MinisignPublicKey> trusted = {*key};
    // Verifies the document against its `.minisig` using only the generated public key, and
    // returns the trusted comment. A failed check records a test failure and yields an empty
    // string.
    const auto comment_of = [&](const std::string& document) {
        const auto comment = qor::crypto::minisign_verify(qor::crypto::as_bytes(read_text(world.out / document)),
                                                          read_text(world.out / (document + ".minisig")), trusted);
        EXPECT_TRUE(comment.has_value()) << document << ": " << comment.error().detail;
        return comment.value_or("");
    };
    // Each signed document paired with the tab-separated fields its trusted comment must contain.
    // The update files name a path under `/svc`, the manifest one under `/cdn`.
    for (const auto& [document, fields] : std::vector<std::pair<std::string, std::string>>{
             {"update/signed/version.json", "\tfile:version\tpath:/svc/api/v1/client/version\texpires:"},
             {"update/signed/chain/1.0.0.json", "\tfile:1.0.0\tpath:/svc/api/v1/client/version/1.0.0"},
             {"update/signed/chain/1.0.1.json", "\tfile:1.0.1\tpath:/svc/api/v1/client/version/1.0.1"},
             {"update/signed/integrity.json", "\tfile:integrity\tpath:/svc/api/v1/client/integrity"},
             {"client/manifest.json", "\tfile:manifest.json\tpath:/cdn/client/manifest.json"}}) {
        SCOPED_TRACE(document);
        const std::string comment = comment_of(document);
        EXPECT_NE(comment.find(fields), std::string::npos) << comment;
        // Only the version record expires.
        EXPECT_EQ(comment.find("expires:") != std::string::npos, document == "update/signed/version.json") << comment;
    }
    // The record holds for the days asked for, counted from the signing.
    const std::string record = comment_of("update/signed/version.json");
    // 8 is the length of "expires:". `stoull` stops at the first non-digit, such as a following
    // tab.
    const auto expires = std::stoull(record.substr(record.find("expires:") + 8));
    // Seven days is 7 × 86400 = 604 800 seconds, so `expires` must lie between the signing time
    // plus 604 800 and now plus 604 800.
    EXPECT_GE(expires, signed_at + 7 * 86400);
    EXPECT_LE(expires, now_seconds() + 7 * 86400);
    // The signed answers hold absolute addresses on the content host.
    EXPECT_NE(read_text(world.out / "update/signed/chain/1.0.0.json").find("http://127.0.0.2:1/cdn/patches/1.0.1.zip"),
              std::string::npos);

    // --base-url is one address for both.
    ASSERT_EQ(qor_pack({"sign", world.out.string(), "--key", secret.string(), "--base-url", "https://h.example/one"}).status, 0);
    // With `--base-url`, both kinds of document are signed for paths under the same `/one` prefix.
    EXPECT_NE(comment_of("update/signed/integrity.json").find("\tpath:/one/api/v1/client/integrity"), std::string::npos);
    EXPECT_NE(comment_of("client/manifest.json").find("\tpath:/one/client/manifest.json"), std::string::npos);

    // Published again without signing: the old answers would hide the change.
    const ChildRun unsigned_run = world.integrity(world.new_dir);
    EXPECT_EQ(unsigned_run.status, 0) << unsigned_run.err;
    EXPECT_NE(unsigned_run.err.find("signatures were removed"), std::string::npos) << unsigned_run.err;
    EXPECT_FALSE(stdfs::exists(world.out / "update/signed"));
    EXPECT_FALSE(stdfs::exists(world.out / "client/manifest.json.minisig"));
}

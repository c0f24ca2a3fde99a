#pragma once

// A publish folder written by the real qor-pack from client trees built by
// the test: a full client, the core-file list and a chain of patches.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/file_tree.hpp"
#include "support/program_runner.hpp"
#include "support/zip_fixture.hpp"
#include "test_support.hpp"
#include "built_programs.hpp"

namespace qor::testing {

using Tree = std::map<std::string, std::string>;

struct Publisher {
    TempDir root;
    std::filesystem::path publish = root / "publish";
    int trees = 0;

    // Writes `tree` to a folder of its own and returns that folder.
    std::filesystem::path place(const Tree& tree) {
        const auto dir = root / ("tree-" + std::to_string(trees++));
        std::filesystem::create_directories(dir);
        write_tree(dir, tree);
        return dir;
    }

    void pack(const std::vector<std::string>& args) {
        const ChildRun run = run_child(built::pack(), args);
        ASSERT_EQ(run.status, 0) << "qor-pack " << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    }

    void client(const Tree& tree, const std::string& version, const std::string& package_size = "256KiB") {
        pack({"client", place(tree).string(), publish.string(), "--version", version, "--package-size", package_size});
    }
    void core_files(const Tree& tree, const std::vector<std::string>& patterns) {
        std::vector<std::string> args = {"integrity", place(tree).string(), "--out", publish.string(), "--core"};
        args.insert(args.end(), patterns.begin(), patterns.end());
        pack(args);
    }
    void patch(const Tree& from, const Tree& to, const std::string& version, bool forced = false, bool delta = false) {
        std::vector<std::string> args = {"patch", place(from).string(), place(to).string(), publish.string(),
                                         "--version", version, "--notice", "notes of " + version};
        if (forced) args.push_back("--force");
        if (delta) args.push_back("--delta");
        pack(args);
    }
};

// Three versions of a small client: 1.0.0, then two patches. The big,
// compressible file makes unpacking take a moment.
inline Tree client_1_0_0() {
    return {{"QOR.exe", random_bytes(60000, 1)},
            {"Script.zpk", std::string(40000, 's')},
            {"bin/render.dll", random_bytes(20000, 2)},
            {"data/world.dat", random_bytes(300000, 3)},
            {"文本/说明.txt", "旧的说明"}};
}
inline Tree client_1_0_1() {
    Tree t = client_1_0_0();
    t["QOR.exe"] = random_bytes(61000, 11);
    t["data/big.pak"] = std::string(24 << 20, 'b') + random_bytes(4096, 12);
    t["文本/新的.txt"] = "新增";
    return t;
}
inline Tree client_1_0_2() {
    Tree t = client_1_0_1();
    t["Script.zpk"] = std::string(40000, 't');
    t["data/big.pak"] = std::string(24 << 20, 'c') + random_bytes(4096, 13);
    t["bin/sound.dll"] = random_bytes(15000, 14);
    return t;
}

// A publish folder holding 1.0.0 and patches to 1.0.1 and 1.0.2, with the
// executable and the scripts as core files.
inline void publish_three_versions(Publisher& publisher, bool delta = false) {
    publisher.client(client_1_0_0(), "1.0.0");
    publisher.core_files(client_1_0_0(), {"QOR.exe", "*.zpk"});
    publisher.patch(client_1_0_0(), client_1_0_1(), "1.0.1", false, delta);
    publisher.patch(client_1_0_1(), client_1_0_2(), "1.0.2", false, delta);
}

// The package archives of a publish folder, by name: not the entry indexes
// beside them.
inline std::vector<std::filesystem::path> package_archives(const std::filesystem::path& publish) {
    std::vector<std::filesystem::path> archives;
    for (const auto& e : std::filesystem::directory_iterator(publish / "client" / "packages")) {
        if (e.path().extension() == ".zip") archives.push_back(e.path());
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// The tree of a game folder without the launcher's own state files.
inline Tree client_files_of(const std::filesystem::path& game) {
    Tree tree = tree_of(game);
    for (auto it = tree.begin(); it != tree.end();) {
        const bool state =
            it->first == ".qor-client-version" || it->first == "Config.toml" || it->first == "qor-cli.log" ||
            it->first == ".qor-signature-times.json" || it->first == ".qor-folder.lock";
        it = state ? tree.erase(it) : std::next(it);
    }
    return tree;
}

}  // namespace qor::testing

// The publishing tool's small rules, as tables.
#include <gtest/gtest.h>

#include "documents/version_text.hpp"
#include "pack/command_line.hpp"
#include "pack/package_split.hpp"
#include "pack/path_glob.hpp"

using namespace qor::pack;
using qor::documents::compare_versions;
using qor::documents::is_valid_version;

TEST(PathGlob, MatchesWithinAndAcrossFolders) {
    struct Case {
        std::string pattern, path;
        bool matches;
    } cases[] = {
        {"QOR.exe", "QOR.exe", true},
        {"QOR.exe", "qor.exe", false},
        {"QOR.exe", "bin/QOR.exe", false},
        {"*.dll", "a.dll", true},
        {"*.dll", "bin/a.dll", false},
        {"bin/*.dll", "bin/a.dll", true},
        {"bin/*", "bin/sub/a.dll", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a?b", "a/b", false},
        {"**/*.dll", "a.dll", true},
        {"**/*.dll", "x/y/a.dll", true},
        {"**.dll", "x/y/a.dll", true},
        {"data/**", "data/a/b/c", true},
        {"data/**", "database/a", false},
        {"data/**/map.dat", "data/map.dat", true},
        {"data/**/map.dat", "data/w/1/map.dat", true},
        {"data/**/map.dat", "data/w/1/xmap.dat", false},
        {"*", "", true},
        {"", "a", false},
        {"*a*a*a*a*a*a*b", std::string(60, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.path);
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches);
    }
    EXPECT_EQ(normalize_pattern(".\\bin\\*.dll"), "bin/*.dll");
}

TEST(ByteSizeArgument, AcceptsBytesAndBinaryUnits) {
    struct Case {
        std::string text;
        std::uint64_t bytes;  // 0: refused
    } cases[] = {
        {"4096", 4096},         {"512M", 512ull << 20}, {"64MiB", 64ull << 20}, {"64mb", 64ull << 20},
        {"1g", 1ull << 30},     {"10K", 10240},         {"7B", 7},              {"0", 0},
        {"", 0},                {"12Q", 0},             {"M", 0},               {"-5", 0},
        {"1.5G", 0},            {"99999999999G", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_byte_size(c.text);
        EXPECT_EQ(parsed.value_or(0), c.bytes);
    }
}

TEST(VersionText, OrdersNumbersAsNumbers) {
    EXPECT_LT(compare_versions("1.0.9", "1.0.10"), 0);
    EXPECT_GT(compare_versions("1.1", "1.0.99"), 0);
    EXPECT_EQ(compare_versions("1.01", "1.1"), 0);
    EXPECT_GT(compare_versions("1.0.0.1", "1.0.0"), 0);
    EXPECT_LT(compare_versions("1.0.0-beta", "1.0.0-rc"), 0);
    EXPECT_LT(compare_versions("2.0", "10.0"), 0);
    EXPECT_TRUE(is_valid_version("1.0.2+build_7"));
    for (const std::string bad : {"", "../1", "1/2", ".1", "1 0", "1\\2", "版本1"}) EXPECT_FALSE(is_valid_version(bad)) << bad;
}

TEST(PackageSplit, KeepsOrderAndGivesBigFilesTheirOwnPackage) {
    const auto file = [](std::string name, std::uint64_t size) { return TreeFile{std::move(name), {}, size}; };
    const std::vector<TreeFile> files = {file("a/1", 40), file("a/2", 50), file("a/3", 10), file("b/big", 150),
                                         file("b/x", 99), file("c", 1)};
    const auto packages = split_into_packages(files, 100);
    std::vector<std::string> layout;
    for (const auto& package : packages) {
        std::string names;
        for (const auto& f : package.files) names += f.name + " ";
        layout.push_back(package.id + " " + package.category + ": " + names);
    }
    EXPECT_EQ(layout, (std::vector<std::string>{"001 a: a/1 a/2 a/3 ", "002 b: b/big ", "003 client: b/x c "}));
}

// The saved login against what other local users and planted files can do:
// nothing is readable by them, nothing planted is followed, nothing placed
// at credentials.dat can crash or block a start, and concurrent saves all
// land. Reads run in a child process with a memory limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "storage/credentials.hpp"
#include "fake_game.hpp"
#include "support/child_process.hpp"
#include "test_support.hpp"

using namespace qor;
using qor::storage::CredentialStorage;
using qor::testing::ChildLimits;
using qor::testing::run_in_child;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::write_text;

namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

TEST(HostileSavedLogin, WhatIsPlacedAtTheFileNeverCrashesOrBlocksALoad) {
    struct Case {
        std::string attack;
        std::function<void(const std::filesystem::path&)> plant;
    } cases[] = {
        {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a FIFO nobody writes to", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a 32 MiB file", [](const auto& p) { write_text(p, "{\"username\":\"" + std::string(32 << 20, 'a') + "\"}"); }},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        TempDir appdata;
        ScopedEnv env("APPDATA", appdata.path().string());
        const auto storage = CredentialStorage::create().value();
        c.plant(storage.path());
        // Exit 0: no saved login, as the launcher then starts with an empty form.
        const auto outcome = run_in_child([&] { return storage.load().has_value() ? 3 : 0; },
                                          ChildLimits{512ull << 20, 0, std::chrono::seconds(20)});
        EXPECT_TRUE(outcome.ok()) << outcome.describe();
    }
}

TEST(HostileSavedLogin, OtherUsersLearnNothing) {
    TempDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    const auto storage = CredentialStorage::create().value();
    EXPECT_EQ(mode_of(appdata / "QOR Login"), 0700u) << "the folder is private";

    ASSERT_TRUE(storage.save("player", "a").has_value());
    EXPECT_EQ(mode_of(storage.path()), 0600u) << "the file is private";
    EXPECT_EQ(mode_of(appdata / "QOR Login" / ".protection-key"), 0600u);
    const auto short_file = std::filesystem::file_size(storage.path());
    ASSERT_TRUE(storage.save("player", std::string(40, 'p')).has_value());
    // The protected bytes of a 1-character and a 40-character password are
    // the same length (their decimal spelling in the JSON varies a little).
    const auto long_file = std::filesystem::file_size(storage.path());
    EXPECT_LT(std::max(short_file, long_file) - std::min(short_file, long_file), 64u);
    EXPECT_EQ(storage.load()->password, std::string(40, 'p'));
}

TEST(HostileSavedLogin, APlantedLinkIsNeitherFollowedNorReplaced) {
    TempDir dir;
    const auto victim = dir / "victim.txt";
    write_text(victim, "keep me");
    const auto planted = dir / "credentials.dat.tmp";
    std::filesystem::create_symlink(victim, planted);
    EXPECT_FALSE(platform::write_new_file(planted, "attacker's choice", platform::Access::Private).has_value());
    EXPECT_EQ(qor::testing::read_text(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

TEST(HostileSavedLogin, TwelveConcurrentSavesAllLand) {
    TempDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    const auto storage = CredentialStorage::create().value();
    ASSERT_TRUE(storage.save("first", "pw").has_value());  // the per-user secret exists before the race
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            bool ok = true;
            for (int round = 0; round < 10 && ok; ++round) {
                ok = storage.save("player" + std::to_string(i), "password-" + std::to_string(i)).has_value();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    int failed = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "saves were lost";
    const auto loaded = storage.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->password, "password-" + loaded->username.substr(6));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(appdata / "QOR Login")) ++entries;
    EXPECT_EQ(entries, 2u) << "credentials.dat and the secret, no temporaries";
}

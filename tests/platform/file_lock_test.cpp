// The game folder's lock as the system keeps it: which holds exclude which,
// that a program started while it is held gets no share of it, and the free
// space the disk check reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/platform.hpp"
#include "test_support.hpp"

using qor::platform::FileLock;
using qor::testing::TempDir;
using Mode = FileLock::Mode;

TEST(FileLock, TwoHoldsOfOneFileExcludeEachOtherUnlessBothOnlyRead) {
    const struct {
        Mode first, second;
        bool second_taken;
    } cases[] = {
        {Mode::Exclusive, Mode::Exclusive, false},
        {Mode::Exclusive, Mode::Shared, false},
        {Mode::Shared, Mode::Exclusive, false},
        {Mode::Shared, Mode::Shared, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.first) << " then " << static_cast<int>(c.second));
        TempDir dir;
        const auto path = dir / ".qor-folder.lock";
        {
            const auto first = FileLock::try_lock(path, c.first);
            ASSERT_TRUE(first.has_value()) << first.error().detail;
            // A second open of the file, as another launcher would make it.
            const auto second = FileLock::try_lock(path, c.second);
            EXPECT_EQ(second.has_value(), c.second_taken);
            if (!second) {
                EXPECT_TRUE(second.error().held) << second.error().detail;
            }
        }
        // Let go, the file stays (a new file of the same name would be a
        // second lock) and is free.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(FileLock::try_lock(path, Mode::Exclusive).has_value());
    }
}

TEST(FileLock, AProgramStartedWhileItIsHeldKeepsNoShareOfIt) {
    TempDir dir;
    const auto path = dir / ".qor-folder.lock";
    auto held = FileLock::try_lock(path, Mode::Exclusive);
    ASSERT_TRUE(held.has_value()) << held.error().detail;
    // As the game is started: a child that outlives the launcher's hold.
    const auto child = qor::platform::spawn_detached({"/bin/sleep", {"20"}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    { const FileLock gone = std::move(*held); }
    const auto again = FileLock::try_lock(path, Mode::Exclusive);
    ::kill(static_cast<pid_t>(*child), SIGKILL);
    ::waitpid(static_cast<pid_t>(*child), nullptr, 0);
    EXPECT_TRUE(again.has_value()) << "the child inherited the lock";
}

TEST(FileLock, AFolderThatCannotHoldTheFileIsNotTakenForHeld) {
    TempDir dir;
    const auto refused = FileLock::try_lock(dir / "no-such-folder" / ".qor-folder.lock", Mode::Shared);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().held);
    EXPECT_NE(refused.error().detail.find("No such file or directory"), std::string::npos) << refused.error().detail;
}

TEST(FreeDiskSpace, IsWhatTheFileSystemLeavesAnOrdinaryWriter) {
    TempDir dir;
    const auto free = qor::platform::free_disk_space(dir.path());
    ASSERT_TRUE(free.has_value()) << free.error();
    const auto space = std::filesystem::space(dir.path());
    // Other writers of the same disk move it a little between the two looks.
    const auto difference = *free > space.available ? *free - space.available : space.available - *free;
    EXPECT_LT(difference, 256u << 20) << *free << " against " << space.available;
    EXPECT_LE(*free, space.capacity);
    EXPECT_FALSE(qor::platform::free_disk_space(dir / "missing").has_value());
}

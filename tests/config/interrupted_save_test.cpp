// A save killed between writing its temporary and the replace, in a forked
// child: POSIX only (the Windows suite runs config_test.cpp without it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/app_config.hpp"
#include "fs/atomic_write.hpp"
#include "test_support.hpp"
#include "support/config_folder.hpp"

using namespace qor;
using namespace qor::config;
using qor::testing::read_text;
using qor::testing::ConfigFolder;
using qor::testing::kRequiredOnlyConfig;
using qor::testing::temporaries_of;
using qor::testing::TempDir;
using qor::testing::write_text;

// A save that dies after the new text is on disk but before it replaces the
// old file must leave the old Config.toml whole.
TEST(ConfigSave, InterruptedSaveKeepsTheOldFile) {
    ConfigFolder f;
    write_text(f.config, kRequiredOnlyConfig);
    AppConfig changed = *parse_config(kRequiredOnlyConfig);
    changed.server_url = "https://changed.example";

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        fs::testing::set_before_replace_hook([] { ::_exit(0); });
        (void)save_config(changed);
        ::_exit(3);  // the hook did not run
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_text(f.config), kRequiredOnlyConfig);
    const auto left = temporaries_of(f.config);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_text(left[0]), serialize_config(changed));
    // The next save completes; once the dead save's temporary is old enough
    // to belong to no running save, a save sweeps it away.
    ASSERT_TRUE(save_config(changed).has_value());
    EXPECT_EQ(parse_config(read_text(f.config)), changed);
    EXPECT_EQ(temporaries_of(f.config), left);
    std::filesystem::last_write_time(left[0], std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(save_config(changed).has_value());
    EXPECT_TRUE(temporaries_of(f.config).empty());
}

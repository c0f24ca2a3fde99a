#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.hpp"
#include "test_support.hpp"

using qor::platform::MappedFile;
using qor::testing::TempDir;

TEST(MappedFile, GivesTheFileBytesAndOutlivesAMove) {
    TempDir dir;
    std::string content(70'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    qor::testing::write_text(dir / "font.ttc", content);
    auto mapped = MappedFile::open(dir / "font.ttc", 1 << 20);
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    MappedFile moved = std::move(*mapped);
    EXPECT_TRUE(mapped->bytes().empty());
    ASSERT_EQ(moved.bytes().size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.bytes().data()), moved.bytes().size()), content);
}

TEST(MappedFile, RefusesWhatIsNotAReadableFileOfTheAllowedSize) {
    TempDir dir;
    qor::testing::write_text(dir / "empty", "");
    qor::testing::write_text(dir / "big", std::string(4097, 'x'));
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not wait for a writer
    for (const char* name : {"missing", "empty", "big", "folder", "fifo"}) {
        const auto mapped = MappedFile::open(dir / name, 4096);
        ASSERT_FALSE(mapped.has_value()) << name;
        EXPECT_FALSE(mapped.error().empty()) << name;
    }
}

#include <gtest/gtest.h>


#include "strings/byte_size.hpp"

using qor::strings::byte_size_text;

TEST(ByteSizeText, BoundariesBetweenUnits) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1535, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120ull + 53687091ull, "5.05 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

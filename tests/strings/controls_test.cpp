// Control characters found in UTF-8 text, at the edges of the C0 and C1 ranges.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "strings/controls.hpp"

using namespace qor::strings;

TEST(TextControls, EachControlIsReplacedByItsCodePointAndNothingElseIs) {
    const struct {
        std::string text;
        std::string replaced;
    } cases[] = {
        {"plain, 中文, £ and ~", "plain, 中文, £ and ~"},
        {std::string("a\0b", 3), "a<0>b"},
        {"\x1f \x7f", "<1f> <7f>"},                            // the C0 range's last, space after it, DEL
        {"\xc2\x80x\xc2\x9f", "<80>x<9f>"},                    // the C1 range's ends
        {"\xc2\xa0\xc2\xa3", "\xc2\xa0\xc2\xa3"},              // no-break space and £ follow it
        {"csi \xc2\x9b" "2J", "csi <9b>2J"},
        {"cut \xc2", "cut \xc2"},                              // a lead byte at the end starts nothing
        {"\xc2\x7f", "\xc2<7f>"},                              // a malformed lead byte stays, DEL does not
        {"\xe2\x80\x9b\xf0\x9f\x98\x80", "\xe2\x80\x9b\xf0\x9f\x98\x80"},  // continuation bytes of other characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replaced);
        const std::string replaced =
            replace_controls(c.text, [](char32_t code) { return fmt::format("<{:x}>", static_cast<std::uint32_t>(code)); });
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(has_control(c.text), replaced != c.text);
    }
}

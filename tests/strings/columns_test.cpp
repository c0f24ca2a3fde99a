// Display columns of UTF-8 text, as a terminal lays it out.
#include <gtest/gtest.h>

#include "strings/utf8.hpp"

using namespace qor::strings;

TEST(TextColumns, WideCharactersTakeTwoAndMarksNone) {
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"install 3/8", 11},
        {"正在下载", 8},                  // CJK ideographs
        {"ダウンロード", 12},             // katakana
        {"다운로드", 8},                  // Hangul syllables
        {"（３／８）", 10},               // fullwidth forms
        {"中文：完成。", 12},             // fullwidth and ideographic punctuation
        {"e\xCC\x81t\xC3\xA9", 3},        // "e" + combining acute, then a precomposed one
        {"\xF0\x9F\x98\x80 ok", 5},       // an emoji takes two
        {"\xF0\xA0\x80\x80", 2},          // CJK Extension B
        {"a\xFF" "b", 3},                 // a malformed byte shows as one replacement character
        {"\xE2\x80\x8B" "x", 1},          // zero-width space
        {"· MB/s", 6},                    // the middle dot is narrow outside CJK legacy terminals
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column_count(c.text), c.columns) << c.text;
    }
}

TEST(TextColumns, PrefixesStopAtACharactersEdge) {
    const struct {
        std::string text;
        std::size_t columns;
        std::string prefix;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 10, "abc"},
        {"正在下载", 5, "正在"},  // the third would straddle the edge
        {"正在下载", 6, "正在下"},
        {"a正b", 2, "a"},
        {"e\xCC\x81xyz", 1, "e\xCC\x81"},  // a mark stays with its letter
        {"正在", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
        const std::string_view prefix = prefix_within_columns(c.text, c.columns);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_TRUE(is_valid_utf8(prefix));
    }
}

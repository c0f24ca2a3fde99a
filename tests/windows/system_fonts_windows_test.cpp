// Fonts asked of the system's own font list (GDI), as a fresh Windows or a
// plain Wine prefix needs them: no file at the usual paths, yet every
// script gets a face that draws it.

#include <windows.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "app/render/fonts.hpp"
#include "app/missing_glyphs.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"
#include "windows_support.hpp"

using namespace qor::testing;
namespace platform = qor::platform;

namespace {

constexpr std::uint64_t kMaxFontBytes = 128 * 1024 * 1024;

// Whether face `face` of `bytes`, opened by FreeType, maps every character of `utf8` to a glyph.
bool draws(const platform::SystemFont& font, std::string_view utf8) {
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    bool all = FT_New_Memory_Face(library, font.bytes->data(), static_cast<FT_Long>(font.bytes->size()), font.face,
                                  &face) == 0;
    for (char32_t c : qor::strings::code_points(utf8)) all = all && FT_Get_Char_Index(face, c) != 0;
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return all;
}

}  // namespace

TEST(SystemFonts, EveryScriptGetsAFaceThatDrawsIt) {
    struct Case {
        platform::FontScript script;
        std::string_view sample;
    };
    const Case cases[] = {
        {platform::FontScript::Latin, "Morvane Lv.85 ÀÉÎõü"},
        {platform::FontScript::SimplifiedChinese, "莫瓦恩默认直连"},
        {platform::FontScript::Japanese, "ゲームを開始"},
        {platform::FontScript::Korean, "게임 시작"},
    };
    for (const auto& c : cases) {
        const auto font = platform::system_font(c.script, {}, kMaxFontBytes);
        ASSERT_TRUE(font.has_value()) << c.sample;
        EXPECT_FALSE(font->family.empty());
        EXPECT_TRUE(draws(*font, c.sample)) << font->family << " face " << font->face << " for " << c.sample;
    }
}

TEST(SystemFonts, APreferredFamilyWinsAndOneCollectionIsHeldOnce) {
    const auto first = platform::system_font(platform::FontScript::SimplifiedChinese, {}, kMaxFontBytes);
    ASSERT_TRUE(first.has_value());
    const std::string_view preferred[] = {"No Such Family 7f3a", first->family};
    const auto named = platform::system_font(platform::FontScript::SimplifiedChinese, preferred, kMaxFontBytes);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->family, first->family);
    EXPECT_EQ(named->bytes, first->bytes);

    // The launcher's own choices; under Wine the host's CJK collection
    // serves all three scripts, from one copy of its bytes.
    const auto groups = qor::app::cjk_font_groups();
    const auto zh = platform::system_font(platform::FontScript::SimplifiedChinese, groups[0].system->preferred,
                                          kMaxFontBytes);
    const auto ja = platform::system_font(platform::FontScript::Japanese, groups[1].system->preferred, kMaxFontBytes);
    ASSERT_TRUE(zh && ja);
    EXPECT_EQ(*zh->bytes == *ja->bytes, zh->bytes == ja->bytes) << zh->family << " and " << ja->family;

    // Nothing fits in a byte: nothing is offered.
    EXPECT_FALSE(platform::system_font(platform::FontScript::Korean, {}, 1).has_value());
}

// With none of the usual files present the window still gets all its
// fonts, and the log names each face the system gave.
TEST(SystemFonts, FontLibraryFallsBackToTheSystemAndNamesTheFace) {
    LogRecorder logs;
    auto groups = qor::app::cjk_font_groups();
    for (auto& g : groups) g.candidates = {{"C:\\nowhere\\missing.ttc", 0}};
    auto base = qor::app::base_font_group();
    base.candidates.clear();
    auto fonts = qor::app::FontLibrary::load(groups, base);
    EXPECT_EQ(fonts->loaded_groups(), (std::vector<std::string>{"cjk_zh", "cjk_ja", "cjk_ko"}));
    EXPECT_TRUE(logs.contains_substring("Base font loaded from the system font \""));
    for (const char* group : {"cjk_zh", "cjk_ja", "cjk_ko"}) {
        EXPECT_TRUE(logs.contains_substring(std::string("CJK font loaded: ") + group + " from the system font \""))
            << group;
    }

    ImGuiContext* context = ImGui::CreateContext();
    const std::string title = "莫瓦恩 · Morvane ゲーム 게임";
    fonts->add_text(title);
    ASSERT_TRUE(fonts->build(*ImGui::GetIO().Fonts));
    EXPECT_EQ(missing_glyphs(*fonts, title), "");
    ImGui::DestroyContext(context);
}

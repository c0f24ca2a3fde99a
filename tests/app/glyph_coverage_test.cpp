#include <gtest/gtest.h>
#include <imgui.h>

#include "app/bg/fonts.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "test_support.hpp"
#include "text/utf8.hpp"

using namespace qor::app;

namespace {

struct AtlasFixture : ::testing::Test {
    ImGuiContext* context = ImGui::CreateContext();
    std::unique_ptr<FontLibrary> fonts = FontLibrary::load(cjk_font_groups(), base_font_candidates());
    ~AtlasFixture() override { ImGui::DestroyContext(context); }

    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

    // Code points of `text` that neither face can draw.
    std::string missing_in(std::string_view text) {
        std::string missing;
        for (char32_t c : qor::text::code_points(text)) {
            if (c == '\n') continue;
            for (ImFont* f : {fonts->regular(), fonts->bold()}) {
                if (!f->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
                    missing += fmt_cp(c);
                    break;
                }
            }
        }
        return missing;
    }
    static std::string fmt_cp(char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
        return buf;
    }
};

}  // namespace

// Code points of `text` that one of the two faces cannot draw.
std::string missing_glyphs(FontLibrary& fonts, std::string_view text) {
    std::string missing;
    for (char32_t c : qor::text::code_points(text)) {
        if (c == '\n') continue;
        for (ImFont* f : {fonts.regular(), fonts.bold()}) {
            if (!f->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
                missing += buf;
                break;
            }
        }
    }
    return missing;
}

TEST(WindowGlyphs, FirstFrameHasItsLanguageAndEveryLanguageFollowsOnTheSecond) {
    auto cfg = qor::testing::AppFolder::configured();
    cfg.language = qor::texts::Language::Ko;
    qor::testing::AppFolder folder(cfg);
    auto app = folder.make();
    qor::testing::HeadlessUi ui;
    FontLibrary& fonts = ui.session().fonts();
    ASSERT_EQ(fonts.loaded_groups(), (std::vector<std::string>{"cjk_zh", "cjk_ja", "cjk_ko"}));

    ui.frame(*app);
    for (std::string_view text : qor::texts::kKorean.rows) EXPECT_EQ(missing_glyphs(fonts, text), "") << text;
    for (std::string_view text : qor::texts::all_status_texts(qor::texts::kKoreanStatus)) {
        EXPECT_EQ(missing_glyphs(fonts, text), "") << text;
    }
    // Japanese kana are in no Korean or status text: not rasterised yet.
    EXPECT_NE(missing_glyphs(fonts, "ゲーム"), "");

    ui.frame(*app);
    for (std::string_view text : all_fixed_texts()) EXPECT_EQ(missing_glyphs(fonts, text), "") << text;
}

TEST_F(AtlasFixture, TextArrivingLaterAddsItsGlyphsOnRebuild) {
    ASSERT_TRUE(fonts->build(atlas()));
    const std::string typed = "玩家아이디ユーザー龘";
    EXPECT_NE(missing_in(typed), "");
    EXPECT_TRUE(fonts->add_text(typed));
    EXPECT_TRUE(fonts->needs_rebuild());
    ASSERT_TRUE(fonts->build(atlas()));
    EXPECT_EQ(missing_in(typed), "");
    EXPECT_FALSE(fonts->add_text(typed));  // nothing new the second time
}

TEST(FontGroups, MissingFilesAreSkippedAndEachEmptyGroupWarned) {
    qor::testing::LogRecorder logs;
    const std::vector<FontGroup> groups{{"cjk_zh", {{"/nonexistent/msyh.ttc", 0}}},
                                        {"cjk_ja", {{"/nonexistent/meiryo.ttc", 0}}},
                                        {"cjk_ko", {{"/nonexistent/malgun.ttf", 0}}}};
    auto fonts = FontLibrary::load(groups, {});
    EXPECT_TRUE(fonts->loaded_groups().empty());
    std::vector<std::string> warnings;
    for (const auto& r : logs.records()) {
        if (r.level == qor::log::Level::Warn) warnings.push_back(r.message);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"No font found for group: cjk_zh", "No font found for group: cjk_ja",
                                                  "No font found for group: cjk_ko"}));
}

TEST(FontGroups, FirstReadableCandidateWins) {
    qor::testing::TempDir dir;
    const auto real = cjk_font_groups()[2].candidates;  // any readable CJK file will do
    std::filesystem::path source;
    for (const auto& f : real) {
        if (std::filesystem::exists(f.path)) source = f.path;
    }
    ASSERT_FALSE(source.empty());
    std::filesystem::copy_file(source, dir / "second.ttc");
    qor::testing::LogRecorder logs;
    auto fonts = FontLibrary::load({{"cjk_ko", {{dir / "first-missing.ttf", 0}, {dir / "second.ttc", 1}}}}, {});
    EXPECT_EQ(fonts->loaded_groups(), (std::vector<std::string>{"cjk_ko"}));
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "CJK font loaded: cjk_ko from " + (dir / "second.ttc").string()));
}

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/render/fonts.hpp"
#include "app/missing_glyphs.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "test_support.hpp"

using namespace qor::app;
using qor::testing::missing_glyphs;

namespace {

struct AtlasFixture : ::testing::Test {
    ImGuiContext* context = ImGui::CreateContext();
    std::unique_ptr<FontLibrary> fonts = FontLibrary::load(cjk_font_groups(), base_font_group());
    ~AtlasFixture() override { ImGui::DestroyContext(context); }

    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

    std::string missing_in(std::string_view text) { return missing_glyphs(*fonts, text); }
};

}  // namespace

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

// Texts that arrive with the state (the status line, server replies, node
// names) have their glyphs in the very frame that first draws them.
TEST(WindowGlyphs, ChangingTextsHaveTheirGlyphsInTheFrameThatFirstDrawsThem) {
    using qor::app::LauncherApp;
    struct Case {
        const char* where;
        std::function<void(LauncherApp&, const std::string&)> show;
    };
    const Case cases[] = {
        {"status line: a route named by its host",
         [](LauncherApp& a, const std::string& t) {
             a.updater.status = qor::updater::line::ClientFound{4096, 0, 1, 0, {9, std::nullopt, t}};
         }},
        {"error in the status line: a file named by the list",
         [](LauncherApp& a, const std::string& t) {
             a.updater.last_error = qor::updater::failure::CoreFiles{qor::updater::failure::CoreFileMissing{t}};
         }},
        {"server notice", [](LauncherApp& a, const std::string& t) { a.updater.notice = t; }},
        {"server message", [](LauncherApp& a, const std::string& t) { a.account.page.message = t; }},
        {"version named by the server", [](LauncherApp& a, const std::string& t) { a.updater.latest_version = t; }},
    };
    // Characters in no fixed text, a different pair for each case.
    const std::string rare[] = {"龘靐", "齉爩", "鱻麤", "灪籱", "厵驫"};
    qor::testing::AppFolder folder;
    auto app = folder.make();
    qor::testing::HeadlessUi ui;
    ui.frame(*app);
    ui.frame(*app);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(missing_glyphs(ui.session().fonts(), rare[i]), "") << cases[i].where;
        cases[i].show(*app, rare[i]);
        ui.frame(*app);
        EXPECT_EQ(missing_glyphs(ui.session().fonts(), rare[i]), "") << cases[i].where;
    }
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
    EXPECT_EQ(warnings, (std::vector<std::string>{"No base font found; Latin text uses the built-in bitmap font",
                                                  "No font found for group: cjk_zh", "No font found for group: cjk_ja",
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
    EXPECT_TRUE(logs.contains(qor::log::Level::Info, "CJK font loaded: cjk_ko from " + (dir / "second.ttc").string() + " (face 1)"));
}

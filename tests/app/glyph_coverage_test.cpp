#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "app/render/fonts.hpp"
#include "app/missing_glyphs.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "strings/utf8.hpp"
#include "support/app_fixture.hpp"
#include "support/launcher_app_seam.hpp"
#include "support/headless_ui.hpp"
#include "test_support.hpp"

using namespace qor::app;
using qor::testing::missing_glyphs;
using qor::testing::HeadlessUi;
using qor::testing::LauncherAppSeam;

namespace {

struct AtlasFixture : ::testing::Test {
    ImGuiContext* context = ImGui::CreateContext();
    std::unique_ptr<FontLibrary> fonts = FontLibrary::load(cjk_font_groups(), base_font_group());
    ~AtlasFixture() override { ImGui::DestroyContext(context); }

    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

    std::string missing_in(std::string_view text) { return missing_glyphs(*fonts, text); }
};

}  // namespace

// The first frame waits for no glyph it does not draw: each face holds the
// characters drawn with it, not yet the rest of its language; every fixed
// text of every language follows on the second frame.
TEST(WindowGlyphs, FirstFrameHasWhatItDrawsAndEveryLanguageFollowsOnTheSecond) {
    using qor::testing::fallback_glyphs_drawn;
    auto cfg = qor::testing::AppFolder::configured();
    cfg.language = qor::texts::Language::Ko;
    qor::testing::AppFolder folder(cfg);
    auto app = folder.make();
    qor::testing::HeadlessUi ui;
    FontLibrary& fonts = ui.session().fonts();
    ASSERT_EQ(fonts.loaded_groups(), (std::vector<std::string>{"cjk_zh", "cjk_ja", "cjk_ko"}));

    ui.step(*app);
    for (ImFont* f : fonts.faces()) ASSERT_EQ(f->FallbackChar, 0xFFFD);
    EXPECT_EQ(fallback_glyphs_drawn(fonts), 0);
    std::string korean;
    for (std::string_view text : qor::texts::kKorean.rows()) korean += text;
    EXPECT_NE(missing_glyphs(fonts, korean), "");  // the other screens' texts come later
    EXPECT_NE(missing_glyphs(fonts, "ゲーム"), "");
    // A character the atlas lacks does count.
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddText(fonts.face(13.0f, false), 13.0f, ImVec2(10, 10), IM_COL32_WHITE, "ゲ");
    ImGui::Render();
    EXPECT_EQ(fallback_glyphs_drawn(fonts), 1);

    ui.step(*app);
    EXPECT_EQ(fallback_glyphs_drawn(fonts), 0);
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
             LauncherAppSeam::updater(a).status = qor::updater::line::ClientFound{4096, 0, 1, 0, {9, std::nullopt, t}};
         }},
        {"error in the status line: a file named by the list",
         [](LauncherApp& a, const std::string& t) {
             LauncherAppSeam::updater(a).last_error = qor::updater::failure::CoreFiles{qor::updater::failure::CoreFileMissing{t}};
         }},
        {"server notice", [](LauncherApp& a, const std::string& t) { LauncherAppSeam::updater(a).notice = t; }},
        {"server message", [](LauncherApp& a, const std::string& t) { LauncherAppSeam::show_message(a, t, false); }},
        {"version named by the server", [](LauncherApp& a, const std::string& t) { LauncherAppSeam::updater(a).latest_version = t; }},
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

namespace {

// One glyph as the renderers draw it: its quad over the pixel centres it
// covers, the atlas (alpha) sampled bilinearly at each, as a GPU samples a
// texture with linear filtering. The glyph's pen is at (x, y) pixels and
// `scale` pixels stand for one of the atlas.
struct DrawnGlyph {
    int ink = 0;            // the most any pixel gets, 0–255
    int top = 0, bottom = 0;  // rows with ink of at least half of that (bottom excluded)
};

class AtlasPixels {
public:
    explicit AtlasPixels(ImFontAtlas& atlas) { atlas.GetTexDataAsAlpha8(&pixels_, &width_, &height_); }

    int texel(int x, int y) const {
        x = std::clamp(x, 0, width_ - 1);
        y = std::clamp(y, 0, height_ - 1);
        return pixels_[y * width_ + x];
    }
    // Bilinear, at texture coordinates (u, v) in 0–1.
    float sample(float u, float v) const {
        const float tx = u * static_cast<float>(width_) - 0.5f, ty = v * static_cast<float>(height_) - 0.5f;
        const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
        const float fx = tx - static_cast<float>(x0), fy = ty - static_cast<float>(y0);
        const float top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
        const float bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }
    // The strongest texel of the glyph's own rectangle in the atlas.
    int own_ink(const ImFontGlyph& g) const {
        int most = 0;
        for (int y = static_cast<int>(std::floor(g.V0 * height_)); y < static_cast<int>(std::ceil(g.V1 * height_)); ++y) {
            for (int x = static_cast<int>(std::floor(g.U0 * width_)); x < static_cast<int>(std::ceil(g.U1 * width_)); ++x) {
                most = std::max(most, texel(x, y));
            }
        }
        return most;
    }

    DrawnGlyph draw(const ImFontGlyph& g, float scale, float x, float y) const {
        const float x1 = x + g.X0 * scale, x2 = x + g.X1 * scale, y1 = y + g.Y0 * scale, y2 = y + g.Y1 * scale;
        std::vector<std::pair<int, int>> rows;  // row, ink
        DrawnGlyph drawn;
        for (int py = static_cast<int>(std::floor(y1)) - 1; py <= static_cast<int>(std::ceil(y2)); ++py) {
            const float cy = static_cast<float>(py) + 0.5f;
            if (cy < y1 || cy >= y2) continue;  // a pixel is drawn when its centre is inside
            int row_ink = 0;
            for (int px = static_cast<int>(std::floor(x1)) - 1; px <= static_cast<int>(std::ceil(x2)); ++px) {
                const float cx = static_cast<float>(px) + 0.5f;
                if (cx < x1 || cx >= x2) continue;
                const float u = g.U0 + (cx - x1) / (x2 - x1) * (g.U1 - g.U0);
                const float v = g.V0 + (cy - y1) / (y2 - y1) * (g.V1 - g.V0);
                row_ink = std::max(row_ink, static_cast<int>(sample(u, v)));
            }
            rows.emplace_back(py, row_ink);
            drawn.ink = std::max(drawn.ink, row_ink);
        }
        bool any = false;
        for (const auto& [row, ink] : rows) {
            if (drawn.ink == 0 || ink * 2 < drawn.ink) continue;
            if (!any) drawn.top = row;
            drawn.bottom = row + 1;
            any = true;
        }
        return drawn;
    }

private:
    unsigned char* pixels_ = nullptr;
    int width_ = 0, height_ = 0;
};

bool blank(char32_t c) { return c == ' ' || c == 0xA0 || c == 0x3000 || c == '\n' || c == '\t'; }

// Draws every page of the window, with a message, the notice, the dialog
// and the status line's tooltip, so every size and weight of text is asked for.
void draw_every_page(HeadlessUi& ui, LauncherApp& app) {
    LauncherAppSeam::updater(app).notice = "一";
    LauncherAppSeam::updater(app).last_error = qor::updater::failure::CoreFiles{qor::updater::failure::CoreFileMissing{std::string(300, 'x')}};
    for (Screen s : {Screen::Login, Screen::Register, Screen::ChangePassword, Screen::Settings}) {
        app.switch_screen(s);
        LauncherAppSeam::show_message(app, "一", false);
        ui.frame(app);
        ui.frame(app);
    }
    app.switch_screen(Screen::Login);
    ui.move_to(app, HeadlessUi::centre_of(ui.widget("status")));
    LauncherAppSeam::set_dialog(app, true, false);
    ui.frame(app);
    LauncherAppSeam::set_dialog(app, true, true);
    ui.frame(app);
    LauncherAppSeam::set_dialog(app, false, false);
    ui.frame(app);
}

}  // namespace

// A one-pixel stroke drawn smaller than it was rasterised falls between two
// rows of pixels and leaves nothing ("ダウンロードを　時停止しました"): every
// character of every fixed text, at every size and weight the window draws,
// on a standard and a dense display, keeps at least a third of its ink
// wherever it lands between two pixels (a dot a texel wide, enlarged a
// little, spreads over up to four pixels).
TEST(WindowGlyphs, EveryCharacterLeavesInkAtEverySizeTheWindowDraws) {
    std::set<char32_t> characters;
    std::vector<std::string_view> texts = all_fixed_texts();
    texts.insert(texts.end(), {"ダウンロードを一時停止しました", "コアファイルが一致しません", "下载进行中修改，一秒内生效"});
    for (std::string_view text : texts) {
        for (char32_t c : qor::strings::code_points(text)) {
            if (!blank(c)) characters.insert(c);
        }
    }
    for (const float pixels_per_point : {1.0f, 2.0f}) {
        SCOPED_TRACE(pixels_per_point);
        qor::testing::AppFolder folder;
        auto app = folder.make();
        HeadlessUi ui(pixels_per_point);
        ui.step(*app);
        draw_every_page(ui, *app);
        FontLibrary& fonts = ui.session().fonts();
        for (std::string_view text : texts) ASSERT_EQ(missing_glyphs(fonts, text), "") << text;
        const AtlasPixels atlas(*ImGui::GetIO().Fonts);
        ASSERT_GE(fonts.sizes_drawn().size(), 10u);
        std::vector<std::string> faint;
        for (const auto& [size, bold] : fonts.sizes_drawn()) {
            ImFont* font = fonts.face(size, bold);
            // Points to pixels: the toolkit scales the face to `size` points,
            // the renderer points to pixels.
            const float scale = size / font->FontSize * pixels_per_point;
            for (char32_t c : characters) {
                const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
                ASSERT_NE(g, nullptr);
                const int own = g->Visible ? atlas.own_ink(*g) : 0;
                int least = own;
                // The pen lands anywhere between two pixels across a line; its
                // top is on a whole point.
                for (const float dx : {0.0f, 0.25f, 0.5f, 0.75f}) {
                    least = std::min(least, atlas.draw(*g, scale, 40.0f + dx, 40.0f).ink);
                }
                if (own == 0 || least * 3 < own) {
                    faint.push_back(fmt::format("U+{:04X} at {}{}: {} of {}", static_cast<unsigned>(c), size, bold ? " bold" : "",
                                                least, own));
                }
            }
        }
        EXPECT_TRUE(faint.empty()) << faint.size() << " faint, the first: "
                                   << fmt::format("{}", fmt::join(faint.begin(), faint.begin() + std::min<std::size_t>(faint.size(), 12), "; "));
    }
}

// An ideograph stands as tall beside Latin capitals as the fonts mean it to
// (their em squares the same size: about a fifth taller than the capitals),
// not shrunk to the capitals' height by the CJK font's taller line.
TEST(WindowGlyphs, IdeographsStandTallerThanLatinCapitalsAtEverySize) {
    for (const float pixels_per_point : {1.0f, 2.0f}) {
        SCOPED_TRACE(pixels_per_point);
        qor::testing::AppFolder folder;
        auto app = folder.make();
        HeadlessUi ui(pixels_per_point);
        ui.step(*app);
        draw_every_page(ui, *app);
        FontLibrary& fonts = ui.session().fonts();
        fonts.add_text("国語한글HEN");
        ui.frame(*app);
        const AtlasPixels atlas(*ImGui::GetIO().Fonts);
        for (const auto& [size, bold] : fonts.sizes_drawn()) {
            SCOPED_TRACE(fmt::format("{}{}", size, bold ? " bold" : ""));
            ImFont* font = fonts.face(size, bold);
            const float scale = size / font->FontSize * pixels_per_point;
            const auto height = [&](std::string_view text) {
                float total = 0;
                int count = 0;
                for (char32_t c : qor::strings::code_points(text)) {
                    const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
                    if (!g) return 0.0f;
                    const DrawnGlyph d = atlas.draw(*g, scale, 40.0f, 40.0f);
                    total += static_cast<float>(d.bottom - d.top);
                    ++count;
                }
                return total / static_cast<float>(count);
            };
            const float capitals = height("HEN"), ideographs = height("国語한글");
            ASSERT_GT(capitals, 0.0f);
            EXPECT_GE(ideographs / capitals, 1.1f) << capitals << " " << ideographs;
            EXPECT_LE(ideographs / capitals, 1.45f) << capitals << " " << ideographs;
        }
    }
}

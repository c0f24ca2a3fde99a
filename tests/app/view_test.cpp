/*
 * Tests the launcher's view layer in three groups: plain view-model functions (progress bar,
 * gateway text, news lines), labels and colours derived from the updater state, and headless
 * frames that check long network texts and two display densities. The `AppStateTest` fixture
 * builds one app in Simplified Chinese and hands out its updater panel by reference through the
 * test seam. Each table test rewrites the panel in place, so every field an expectation depends on
 * is set again in each iteration. Headless tests always call `step` before `frame`, and they read
 * the recorded widget rectangles or ImGui's draw data afterwards.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/render/fonts.hpp"
#include "app/render/view_model.hpp"
#include "app/render/widgets.hpp"
#include "support/update_events.hpp"
#include "texts/fill.hpp"
#include "texts/status_texts.hpp"
#include "support/app_fixture.hpp"
#include "support/launcher_app_seam.hpp"
#include "support/headless_ui.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;
using qor::testing::HeadlessUi;
using qor::testing::LauncherAppSeam;

TEST(ViewModel, PercentAndFilledWidthOfTheStandardBar) {
    struct Case {
        float fraction;
        int percent;
        float fill;
    } cases[] = {
        {0.0005f, 0, 0.51f}, {0.004f, 0, 4.08f}, {0.5f, 50, 510.0f}, {0.995f, 100, 1014.9f}, {1.2f, 100, 1020.0f},
        {-0.3f, 0, 0.0f},
    };
    // Values below 0 or above 1 are clamped at both ends: -0.3 gives 0 and 0, and 1.2 gives 100
    // and a full 1020.
    for (const auto& c : cases) {
        EXPECT_EQ(progress_percent(c.fraction), c.percent) << c.fraction;
        EXPECT_NEAR(progress_fill_width(c.fraction, 1024.0f), c.fill, 0.01f) << c.fraction;
    }
}

// The scheme and path are dropped, the host and port are kept, and outer spaces are trimmed. An
// empty or all-blank address gives the status texts' not-configured wording.
TEST(ViewModel, GatewayText) {
    struct Case {
        std::string url, text;
    } cases[] = {
        {"https://game.example:5505/api/v1", "game.example:5505"},
        {" http://10.0.0.2:5505 ", "10.0.0.2:5505"},
        {"game.example/x", "game.example"},
        {"", "未配置服务器"},
        {"   ", "未配置服务器"},
    };
    for (const auto& c : cases) EXPECT_EQ(gateway_text(c.url, texts::kSimplifiedChineseStatus), c.text) << c.url;
}

TEST(ViewModel, NewsLinesFromNoticeOrWelcome) {
    // An empty notice falls back to the status texts' welcome lines, each given the "▪ " bullet.
    EXPECT_EQ(news_lines("", texts::kSimplifiedChineseStatus), (std::vector<std::string>{"▪ 欢迎回到Velmora 85 经典怀旧服！",
                                                       "▪ • 服务端策略保护与核心文件 MD5 完整性校验已开启",
                                                       "▪ • 副本内靠近地面掉落物自动触发原生拾取（不打断技能）"}));
    // CR LF endings are split, blank lines are dropped and each line is trimmed before the bullet
    // is added.
    EXPECT_EQ(news_lines(" first \r\n\r\n  second\n", texts::kSimplifiedChineseStatus), (std::vector<std::string>{"▪ first", "▪ second"}));
}

struct AppStateTest : ::testing::Test {
    // The launcher's original wording.
    AppFolder folder{[] {
        auto c = AppFolder::configured();
        // Chinese wording is fixed here so that the expected labels in every table below are the
        // Simplified Chinese ones.
        c.language = texts::Language::ZhCn;
        return c;
    }()};
    std::unique_ptr<LauncherApp> app = folder.make();

    // The updater panel the view reads, set to each case's state.
    updater::UpdaterState& panel() { return LauncherAppSeam::updater(*app); }
};

// An installed client shows its current version against the latest. Without a client, the target
// version is shown instead.
TEST_F(AppStateTest, VersionLineSeparatorsAndVersionsNotKnown) {
    panel().installed = true;
    panel().current_version = "1.0.2";
    panel().latest_version = "1.0.5";
    EXPECT_EQ(version_line(*app), "当前版本: v1.0.2   |   最新版本: v1.0.5");
    panel().installed = false;
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: v1.0.5");
    // A set target version takes precedence over the latest version in the not-installed line.
    panel().target_version = "2.0.0";
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: v2.0.0");
    // Not known yet (no answer from the update service): a word, not a bare "v".
    panel().latest_version.clear();
    // With neither a latest nor a target version known, the line shows the language's "unknown"
    // word in place of a bare "v".
    panel().target_version.reset();
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: 未知");
    panel().installed = true;
    // A latest version made only of spaces counts as unknown, just like an empty one.
    panel().latest_version = " ";
    EXPECT_EQ(version_line(*app), "当前版本: v1.0.2   |   最新版本: 未知");
    const std::pair<texts::Language, std::string> words[] = {{texts::Language::English, "unknown"},
                                                             {texts::Language::ZhCn, "未知"},
                                                             {texts::Language::ZhTw, "未知"},
                                                             {texts::Language::Ja, "不明"},
                                                             {texts::Language::Ko, "알 수 없음"}};
    // `version_name` is checked for every language: an empty version maps to that language's word,
    // and a known one gets the "v" prefix.
    for (const auto& [language, word] : words) {
        const auto& t = texts::status_texts_for(language);
        EXPECT_EQ(texts::version_name("", t), word);
        EXPECT_EQ(texts::version_name("1.0.2", t), "v1.0.2");
        // The filled news template ends with a space and then the version name, so the unknown
        // word lands last.
        EXPECT_TRUE(texts::fill_in(t.news_latest, texts::version_name("", t)).ends_with(" " + word));
    }
}

// The ten cases cover both sides. With a client installed: busy (disabled), a forced update with
// patches, ready, and ready without a password (disabled). Without one: downloading (a pause
// button), probing nodes (disabled), resuming a partial download, and a fresh download with and
// without a known size.
TEST_F(AppStateTest, ActionButtonLabelTable) {
    struct Case {
        std::string name;
        bool installed, busy, forced, patches, downloading;
        std::uint64_t downloaded, total;
        bool filled;
        std::string label;
        bool enabled;
    } cases[] = {
        {"updating", true, true, false, false, false, 0, 0, true, "正 在 更 新 客 户 端 . . .", false},
        {"forced update", true, false, true, true, false, 0, 0, true, "立 即 更 新 (v1.1.0)", true},
        {"ready", true, false, false, false, false, 0, 0, true, "开 始 游 戏", true},
        {"ready, empty fields", true, false, false, false, false, 0, 0, false, "开 始 游 戏", false},
        {"forced flag without patches", true, false, true, false, false, 0, 0, true, "开 始 游 戏", true},
        {"downloading", false, true, false, false, true, 10, 20, true, "暂 停 下 载 本 体", true},
        {"probing", false, true, false, false, false, 0, 0, true, "正 在 优 选 加 速 节 点 . . .", false},
        {"resume", false, false, false, false, false, 10, 20, true, "继 续 下 载 游 戏 本 体", true},
        {"sized", false, false, false, false, false, 0, 3ull << 30, true, "一 键 下 载 本 体 (3.00 GB)", true},
        {"unknown size", false, false, false, false, false, 0, 0, true, "一 键 下 载 游 戏 本 体", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel().installed = c.installed;
        panel().busy = c.busy;
        panel().forced_update = c.forced;
        // The single pending patch is marked forced, so only the panel's `forced_update` flag
        // differs between the forced cases.
        panel().pending_patches = c.patches ? std::vector<documents::PatchItem>{{"1.1.0", "u", "", true}}
                                            : std::vector<documents::PatchItem>{};
        // The latest version is fixed at 1.1.0, which is the version the forced-update label
        // shows.
        panel().latest_version = "1.1.0";
        panel().downloading = c.downloading;
        panel().downloaded_bytes = c.downloaded;
        panel().total_bytes = c.total;
        app->login_fields().username = "user";
        // Only the password varies, so the disabled "ready, empty fields" case shows that an empty
        // password alone disables starting the game.
        app->login_fields().password = c.filled ? "pw" : "";
        const auto state = action_button_state(*app);
        EXPECT_EQ(state.label, c.label);
        EXPECT_EQ(state.enabled, c.enabled);
    }
}

// An optional patch is offered whether or not there was an error. A forced patch is offered only
// as a retry after a failure. An error with no patches asks for a recheck. A busy updater and an
// error-free state show no secondary button.
TEST_F(AppStateTest, SecondaryButtonTable) {
    struct Case {
        std::string name;
        bool installed, busy, forced, patches, error;
        std::optional<std::string> label;
    } cases[] = {
        {"optional update", true, false, false, true, false, "下载可选更新 (v1.1.0)"},
        {"optional update that failed", true, false, false, true, true, "下载可选更新 (v1.1.0)"},
        {"forced update that failed", true, false, true, true, true, "重试下载补丁"},
        {"check failed", true, false, false, false, true, "重新检查更新与完整性"},
        {"busy", true, true, false, true, true, std::nullopt},
        {"all good", true, false, false, false, false, std::nullopt},
        {"download failed", false, false, false, false, true, "重新优选节点并继续下载"},
        {"no client, no error", false, false, false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel().installed = c.installed;
        panel().busy = c.busy;
        panel().forced_update = c.forced;
        // Unlike the action-button table, the patch's own forced flag follows the case here.
        panel().pending_patches = c.patches ? std::vector<documents::PatchItem>{{"1.1.0", "u", "", c.forced}}
                                            : std::vector<documents::PatchItem>{};
        panel().latest_version = "1.1.0";
        panel().last_error = c.error ? std::optional<updater::Failure>(updater::failure::ManifestEmpty{}) : std::nullopt;
        const auto state = secondary_button_state(*app);
        // Both sides are compared as optional labels, so a missing button must match
        // `std::nullopt`.
        EXPECT_EQ(state ? std::optional<std::string>(state->label) : std::nullopt, c.label);
    }

    // The optional update names what it downloads, as the full client's button does.
    struct Sized {
        std::string name;
        std::vector<documents::PatchItem> patches;
        std::string label;
    } sized[] = {
        {"two patches", {{"1.0.9", "u", "", false, {}, 1048576}, {"1.1.0", "u", "", false, {}, 524288}},
         "下载可选更新 (v1.1.0 · 1.5 MB)"},
        {"a delta archive offered: it comes first",
         {{"1.1.0", "u", "", false, {}, 1048576, documents::DeltaOffer{"d", 20480, "00"}}}, "下载可选更新 (v1.1.0 · 20 KB)"},
        {"a size not published", {{"1.0.9", "u", "", false, {}, 1048576}, {"1.1.0", "u", "", false}},
         "下载可选更新 (v1.1.0)"},
    };
    // These fields are reset explicitly because the last case of the previous table left the
    // client uninstalled.
    panel().installed = true;
    panel().busy = false;
    panel().forced_update = false;
    panel().last_error.reset();
    for (const auto& c : sized) {
        SCOPED_TRACE(c.name);
        panel().pending_patches = c.patches;
        ASSERT_TRUE(secondary_button_state(*app));
        EXPECT_EQ(secondary_button_state(*app)->label, c.label);
    }
}

// The colours go by group: amber for work in progress, light gold for waiting states, green for
// ready and red for errors. A busy installed updater reads as updating even with an error
// recorded, and a paused or running download outranks an error when no client is installed.
TEST_F(AppStateTest, StatusWordTable) {
    struct Case {
        bool installed, busy, patches, error, downloading, paused;
        std::string word;
        std::array<int, 3> colour;
    } cases[] = {
        {true, true, true, true, false, false, "更新中...", {212, 164, 74}},
        {true, false, true, false, false, false, "有新版本", {246, 208, 126}},
        {true, false, false, false, false, false, "版本就绪", {132, 218, 152}},
        {true, false, true, true, false, false, "校验异常", {242, 118, 108}},
        {false, true, false, true, true, false, "下载本体中...", {212, 164, 74}},
        {false, false, false, true, false, true, "已暂停下载", {246, 208, 126}},
        {false, false, false, false, false, false, "待下载本体", {246, 208, 126}},
        {false, false, false, true, false, false, "下载异常", {242, 118, 108}},
    };
    for (const auto& c : cases) {
        panel().installed = c.installed;
        panel().busy = c.busy;
        // This patch is not forced, so any "new version" word comes from the patch alone.
        panel().pending_patches = c.patches ? std::vector<documents::PatchItem>{{"1.1.0", "u", "", false}}
                                            : std::vector<documents::PatchItem>{};
        panel().last_error = c.error ? std::optional<updater::Failure>(updater::failure::ManifestEmpty{}) : std::nullopt;
        panel().downloading = c.downloading;
        panel().paused = c.paused;
        const auto w = status_word(*app);
        EXPECT_EQ(w.word, c.word);
        EXPECT_EQ((std::array<int, 3>{w.r, w.g, w.b}), c.colour) << c.word;
    }
}

TEST_F(AppStateTest, StatusTextColourFollowsErrorsPatchesAndProgress) {
    // A progress of 0.995 is already treated as success, matching the 100 % that
    // `progress_percent` shows for it.
    panel().progress = 0.995f;
    EXPECT_EQ(status_tone(*app), StatusTone::Success);
    // Finished without the core-file list: neutral, never the green of a passed check.
    app->handle_update_event(qor::testing::report(updater::UpdateFinished{"1.0.2", false, updater::CoreFileList::Unavailable}));
    EXPECT_EQ(status_tone(*app), StatusTone::Normal);
    // A plain finish event restores success. The three steps after it each add one condition, and
    // the later ones outrank the earlier: progress below done, then a patch, then an error.
    app->handle_update_event(qor::testing::report(updater::UpdateFinished{"1.0.2"}));
    EXPECT_EQ(status_tone(*app), StatusTone::Success);
    panel().progress = 0.5f;
    EXPECT_EQ(status_tone(*app), StatusTone::Normal);
    panel().pending_patches = {{"1.1.0", "u", "", false}};
    EXPECT_EQ(status_tone(*app), StatusTone::Warning);
    panel().last_error = updater::failure::ManifestEmpty{};
    EXPECT_EQ(status_tone(*app), StatusTone::Error);
}

TEST_F(AppStateTest, HeadlessFramesDrawEveryScreen) {
    HeadlessUi ui;
    // Each screen is switched to and stepped before its frame is drawn. More than 100 vertices
    // shows that the screen's content was actually emitted, not just an empty window.
    for (Screen s : {Screen::Login, Screen::Register, Screen::ChangePassword, Screen::Settings}) {
        app->switch_screen(s);
        ui.step(*app);
        ui.frame(*app);
        EXPECT_NE(ImGui::GetDrawData(), nullptr);
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 100);
    }
    // The settings title is looked up among the widget records of the last frame drawn, which is
    // the Settings screen.
    EXPECT_TRUE(ui.widgets().find("系统设置"));
}

namespace {

// Texts of any length from the network, drawn headlessly through the draw
// lists' limits of the window's renderers: each box shows what it can.

// 64 KiB of a notice as an update service may send it: words, ideographs,
// no line feeds.
std::string long_notice() {
    std::string s;
    while (s.size() < 64 * 1024) s += "Patch notes 更新说明: balance changes 平衡调整, fixes 修复. ";
    return s;
}

// One word of `count` characters, as `unit` repeated.
std::string word(std::string_view unit, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

// `count` different ideographs, from U+4E00 on.
std::string different_ideographs(std::size_t count) {
    std::string s;
    // Each code point is written as three UTF-8 bytes: 0xE0 with the top 4 bits, then two
    // continuation bytes of 6 bits each. U+4E00 becomes E4 B8 80. Twenty thousand of them end at
    // U+9C1F, still inside the three-byte range.
    for (char32_t c = 0x4E00; c < 0x4E00 + count; ++c) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

// Each case injects one long text through one entry point (notice, server message, failure or
// version names), then draws frames and checks the font atlas's glyph bound and three layout
// limits.
TEST(LongTexts, EveryTextFromTheNetworkIsCutToItsBoxAndTheFrameStaysDrawable) {
    struct Case {
        std::string where;
        std::string text;
        std::function<void(LauncherApp&, const std::string&)> show;
    };
    const auto notice = [](LauncherApp& a, const std::string& t) { LauncherAppSeam::updater(a).notice = t; };
    const auto message = [](LauncherApp& a, const std::string& t) {
        LauncherAppSeam::show_message(a, t, true);
    };
    const auto failure = [](LauncherApp& a, const std::string& t) {
        // The text becomes the missing file's name inside a core-files failure, so it reaches the
        // status line through the failure's description.
        LauncherAppSeam::updater(a).last_error = updater::failure::CoreFiles{updater::failure::CoreFileMissing{t}};
    };
    const auto versions = [](LauncherApp& a, const std::string& t) {
        LauncherAppSeam::updater(a).current_version = t;
        LauncherAppSeam::updater(a).latest_version = t;
        // All three version fields and the pending patch carry the same long text, so the version
        // line, the labels and the status all meet it together.
        LauncherAppSeam::updater(a).pending_patches = {{t, "http://127.0.0.1:9/p.zip", "", false}};
    };
    const std::vector<Case> cases{
        {"a 64 KiB notice", long_notice(), notice},
        {"a notice of one 20 000-character word", word("W", 20000), notice},
        {"a notice of one word of 20 000 ideographs", word("字", 20000), notice},
        {"a notice of 20 000 different ideographs", different_ideographs(20000), notice},
        {"a notice of 20 000 marks that advance nothing", "a" + word("\u0301", 20000), notice},
        {"a notice of 20 000 short lines", word("x\n", 20000), notice},
        {"a 64 KiB server message", long_notice(), message},
        {"a server message of one 20 000-character word", word("W", 20000), message},
        {"a failure naming a 20 000-character file", word("W", 20000), failure},
        {"20 000-character version names", word("9", 20000), versions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // A fresh folder, app and headless UI per case keep one case's glyphs and state out of the
        // next.
        qor::testing::AppFolder folder;
        auto app = folder.make();
        HeadlessUi ui;
        ui.step(*app);
        c.show(*app, c.text);
        // A throw during drawing fails only this case, and the loop goes on to the remaining
        // cases.
        try {
            // Two frames: the one that meets the text, and the one after its
            // glyphs joined; then the status line's whole text, on hover.
            ui.frame(*app);
            ui.frame(*app);
            ui.move_to(*app, HeadlessUi::centre_of(ui.widget("status")));
            ui.frame(*app);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // The 20 000 different ideographs are the case this bound guards: the atlas must stop
        // adding glyphs at `kMostGlyphs`.
        EXPECT_LE(ui.session().fonts().glyph_count(), FontLibrary::kMostGlyphs);

        // Each box keeps to its place: the message stays inside the right
        // column, the status line keeps room beside the versions, the title
        // bar's buttons stay where they are.
        if (const auto* box = ui.widgets().find(c.text)) EXPECT_LE(box->max.y, 640.0f - 84.0f);
        // The status line must keep more than 100 points of width even when the versions beside it
        // are 20 000 characters long.
        EXPECT_GT(ui.widget("status").max.x - ui.widget("status").min.x, 100.0f);
        EXPECT_GT(ui.widget("close").min.x, 1000.0f);
    }
}

TEST(LongTexts, WrappedLinesAreCutToTheirCountWithAnEllipsisAndKeepTheirWords) {
    qor::testing::AppFolder folder;
    auto app = folder.make();
    HeadlessUi ui;
    ui.step(*app);
    ui.frame(*app);
    // The context is built only after a frame, so the font library has its faces. The two pointers
    // left null are not needed for measuring or wrapping.
    const UiContext context{ui.session().fonts().regular(), ui.session().fonts().bold(), nullptr, nullptr,
                            &ui.session().fonts()};
    // The box fits exactly "Patch notes and balance" plus one point, so the next word must wrap.
    const float width = widgets::text_size(context, 12.5f, "Patch notes and balance").x + 1;

    // Words move to the next line whole; line feeds start one.
    const auto short_text = widgets::wrap_lines(context, 12.5f, "Patch notes and balance changes\nfixes", width, 8);
    // "changes" moves whole to the second line, and the line feed starts "fixes" on its own line.
    EXPECT_EQ(short_text, (std::vector<std::string>{"Patch notes and balance", "changes", "fixes"}));

    // Cut to three lines, the last ending in "…", none wider than the box.
    const auto cut = widgets::wrap_lines(context, 12.5f, long_notice(), width, 3);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_TRUE(cut.back().ends_with("…")) << cut.back();
    for (const auto& line : cut) EXPECT_LE(widgets::text_size(context, 12.5f, line).x, width) << line;

    // A word longer than the line is cut anywhere; a line never holds more
    // characters than the bound, however little they advance.
    const auto long_word = widgets::wrap_lines(context, 12.5f, word("W", 20000), width, 2);
    ASSERT_EQ(long_word.size(), 2u);
    EXPECT_EQ(long_word.front(), word("W", long_word.front().size()));
    const auto marks = widgets::wrap_lines(context, 12.5f, word("\u0301", 20000), width, 1);
    ASSERT_EQ(marks.size(), 1u);
    // U+0301 takes two bytes in UTF-8 and "…" takes three, so `kMostCharactersInALine` marks plus
    // the ellipsis take at most twice that count plus 3 bytes.
    EXPECT_LE(marks.front().size(), widgets::kMostCharactersInALine * 2 + 3);

    // One line cut to a width: whole characters, "…" at the end.
    const std::string fitted = widgets::fit_text(context, 12.5f, word("字", 20000), width);
    EXPECT_TRUE(fitted.ends_with("…"));
    EXPECT_LE(widgets::text_size(context, 12.5f, fitted).x, width);
    EXPECT_EQ(widgets::fit_text(context, 12.5f, "fits", width), "fits");
    // A line feed ends the single line, so the text is cut there and marked with an ellipsis.
    EXPECT_EQ(widgets::fit_text(context, 12.5f, "two\nlines", width), "two…");
}

namespace {

// Pixels of the display per texel of the atlas, for the glyph of `c` drawn
// at `size` points: 1 where text is rasterised for the display.
float pixels_per_texel(qor::app::FontLibrary& fonts, float size, char32_t c) {
    // The face is the regular one (not bold) at that size.
    ImFont* font = fonts.face(size, false);
    const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
    // A missing glyph returns 0, which fails the tests' equality with 1.
    if (!g) return 0;
    // The glyph's height is scaled from the face's baked size to `size`, then to framebuffer
    // pixels. For example, 10 units in a face baked at 26 drawn at 13 with a scale of 2 come to 10
    // pixels.
    const float drawn = (g->Y1 - g->Y0) * size / font->FontSize * ImGui::GetIO().DisplayFramebufferScale.y;
    // Dividing by the glyph's height in atlas texels (its V span times the atlas height) gives 1
    // only when the atlas was rasterised for the display's pixels.
    return drawn / ((g->V1 - g->V0) * static_cast<float>(ImGui::GetIO().Fonts->TexHeight));
}

}  // namespace

// On a display of two pixels per point the window keeps its layout in
// points, the renderer doubles it, and text is rasterised for the pixels
// (sharp, not a standard atlas enlarged); after a move to a standard display
// the atlas follows.
TEST(WindowScale, AtTwoPixelsPerPointTheLayoutKeepsItsPointsAndTextIsSharp) {
    std::vector<std::vector<qor::app::WidgetRecord>> layouts;
    for (const float pixels_per_point : {1.0f, 2.0f}) {
        SCOPED_TRACE(pixels_per_point);
        AppFolder folder;
        auto app = folder.make();
        // The headless UI is created at the given density, so its framebuffer scale, fonts and
        // atlas start out at that density.
        HeadlessUi ui(pixels_per_point);
        ui.step(*app);
        ui.frame(*app);
        layouts.push_back(ui.widgets().records());
        // Both a Latin glyph and an ideograph are checked, at two sizes, so both fonts' atlases
        // are sharp.
        EXPECT_FLOAT_EQ(pixels_per_texel(ui.session().fonts(), 13.0f, 'H'), 1.0f);
        EXPECT_FLOAT_EQ(pixels_per_texel(ui.session().fonts(), 17.0f, U'国'), 1.0f);
        EXPECT_EQ(ImGui::GetDrawData()->FramebufferScale.x, pixels_per_point);

        // Moved to a display of the other density: the next frame's atlas is made for it.
        const float other = 3.0f - pixels_per_point;
        ui.set_pixels_per_point(other);
        ui.frame(*app);
        EXPECT_FLOAT_EQ(pixels_per_texel(ui.session().fonts(), 13.0f, 'H'), 1.0f) << "at " << other;
        // After the move, the same widgets are still laid out; only the atlas changes.
        EXPECT_EQ(ui.widgets().records().size(), layouts.back().size());
    }
    // The same places in points; what is laid out by a text's width moves by
    // the little that hinting at each pixel size gives or takes.
    ASSERT_EQ(layouts[0].size(), layouts[1].size());
    // Positions are compared in points: up to 3 points horizontally, where widths come from
    // measured text, and 1 point vertically.
    for (std::size_t i = 0; i < layouts[0].size(); ++i) {
        EXPECT_EQ(layouts[0][i].label, layouts[1][i].label);
        EXPECT_NEAR(layouts[0][i].min.x, layouts[1][i].min.x, 3.0f) << layouts[0][i].label;
        EXPECT_NEAR(layouts[0][i].min.y, layouts[1][i].min.y, 1.0f) << layouts[0][i].label;
        EXPECT_NEAR(layouts[0][i].max.x, layouts[1][i].max.x, 3.0f) << layouts[0][i].label;
        EXPECT_NEAR(layouts[0][i].max.y, layouts[1][i].max.y, 1.0f) << layouts[0][i].label;
    }
}

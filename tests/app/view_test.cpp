#include <gtest/gtest.h>

#include "app/render/view_model.hpp"
#include "support/update_events.hpp"
#include "texts/status_texts.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;
using qor::testing::HeadlessUi;

TEST(ViewModel, PercentAndFilledWidthOfTheStandardBar) {
    struct Case {
        float fraction;
        int percent;
        float fill;
    } cases[] = {
        {0.0005f, 0, 0.51f}, {0.004f, 0, 4.08f}, {0.5f, 50, 510.0f}, {0.995f, 100, 1014.9f}, {1.2f, 100, 1020.0f},
        {-0.3f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_percent(c.fraction), c.percent) << c.fraction;
        EXPECT_NEAR(progress_fill_width(c.fraction, 1024.0f), c.fill, 0.01f) << c.fraction;
    }
}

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
    EXPECT_EQ(news_lines("", texts::kSimplifiedChineseStatus), (std::vector<std::string>{"▪ 欢迎回到Velmora 85 经典怀旧服！",
                                                       "▪ • 服务端策略保护与核心文件 MD5 完整性校验已开启",
                                                       "▪ • 副本内靠近地面掉落物自动触发原生拾取（不打断技能）"}));
    EXPECT_EQ(news_lines(" first \r\n\r\n  second\n", texts::kSimplifiedChineseStatus), (std::vector<std::string>{"▪ first", "▪ second"}));
}

struct AppStateTest : ::testing::Test {
    // The launcher's original wording.
    AppFolder folder{[] {
        auto c = AppFolder::configured();
        c.language = texts::Language::ZhCn;
        return c;
    }()};
    std::unique_ptr<LauncherApp> app = folder.make();
};

TEST_F(AppStateTest, VersionLineSeparators) {
    app->updater.installed = true;
    app->updater.current_version = "1.0.2";
    app->updater.latest_version = "1.0.5";
    EXPECT_EQ(version_line(*app), "当前版本: v1.0.2   |   最新版本: v1.0.5");
    app->updater.installed = false;
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: v1.0.5");
    app->updater.target_version = "2.0.0";
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: v2.0.0");
    app->updater.latest_version.clear();
    app->updater.target_version.reset();
    EXPECT_EQ(version_line(*app), "未安装本体   |   目标版本: v");
}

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
        app->updater.installed = c.installed;
        app->updater.busy = c.busy;
        app->updater.forced_update = c.forced;
        app->updater.pending_patches = c.patches ? std::vector<updater::PatchItem>{{"1.1.0", "u", "", true}}
                                         : std::vector<updater::PatchItem>{};
        app->updater.latest_version = "1.1.0";
        app->updater.downloading = c.downloading;
        app->updater.downloaded_bytes = c.downloaded;
        app->updater.total_bytes = c.total;
        app->account.login.username = "user";
        app->account.login.password = c.filled ? "pw" : "";
        const auto state = action_button_state(*app);
        EXPECT_EQ(state.label, c.label);
        EXPECT_EQ(state.enabled, c.enabled);
    }
}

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
        app->updater.installed = c.installed;
        app->updater.busy = c.busy;
        app->updater.forced_update = c.forced;
        app->updater.pending_patches = c.patches ? std::vector<updater::PatchItem>{{"1.1.0", "u", "", c.forced}}
                                         : std::vector<updater::PatchItem>{};
        app->updater.latest_version = "1.1.0";
        app->updater.last_error = c.error ? std::optional<updater::Failure>(updater::failure::ManifestEmpty{}) : std::nullopt;
        const auto state = secondary_button_state(*app);
        EXPECT_EQ(state ? std::optional<std::string>(state->label) : std::nullopt, c.label);
    }
}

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
        app->updater.installed = c.installed;
        app->updater.busy = c.busy;
        app->updater.pending_patches = c.patches ? std::vector<updater::PatchItem>{{"1.1.0", "u", "", false}}
                                         : std::vector<updater::PatchItem>{};
        app->updater.last_error = c.error ? std::optional<updater::Failure>(updater::failure::ManifestEmpty{}) : std::nullopt;
        app->updater.downloading = c.downloading;
        app->updater.paused = c.paused;
        const auto w = status_word(*app);
        EXPECT_EQ(w.word, c.word);
        EXPECT_EQ((std::array<int, 3>{w.r, w.g, w.b}), c.colour) << c.word;
    }
}

TEST_F(AppStateTest, StatusTextColourFollowsErrorsPatchesAndProgress) {
    app->updater.progress = 0.995f;
    EXPECT_EQ(status_tone(*app), StatusTone::Success);
    // Finished without the core-file list: neutral, never the green of a passed check.
    updater::apply_report(app->updater, qor::testing::report(updater::UpdateFinished{"1.0.2", false, updater::CoreFileList::Unavailable}));
    EXPECT_EQ(status_tone(*app), StatusTone::Normal);
    updater::apply_report(app->updater, qor::testing::report(updater::UpdateFinished{"1.0.2"}));
    EXPECT_EQ(status_tone(*app), StatusTone::Success);
    app->updater.progress = 0.5f;
    EXPECT_EQ(status_tone(*app), StatusTone::Normal);
    app->updater.pending_patches = {{"1.1.0", "u", "", false}};
    EXPECT_EQ(status_tone(*app), StatusTone::Warning);
    app->updater.last_error = updater::failure::ManifestEmpty{};
    EXPECT_EQ(status_tone(*app), StatusTone::Error);
}

TEST_F(AppStateTest, HeadlessFramesDrawEveryScreen) {
    HeadlessUi ui;
    for (Screen s : {Screen::Login, Screen::Register, Screen::ChangePassword, Screen::Settings}) {
        app->switch_screen(s);
        ui.step(*app);
        ui.frame(*app);
        EXPECT_NE(ImGui::GetDrawData(), nullptr);
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 100);
    }
    EXPECT_TRUE(ui.widgets().find("系统设置"));
}

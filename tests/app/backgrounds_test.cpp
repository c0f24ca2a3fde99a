// The picture card end to end, headlessly: real picture files in the
// launcher's folder, the real loading tasks, the real card and strip.
#include <gtest/gtest.h>

#include "app/media/media_folder.hpp"
#include "app/render/view_model.hpp"
#include "log/log.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "support/media_files.hpp"

using namespace qor;
using namespace qor::app;
using qor::testing::AppFolder;
using qor::testing::HeadlessUi;
using qor::testing::Rgb;

namespace {

constexpr Rgb kRed{220, 30, 30}, kGreen{30, 200, 60}, kBlue{40, 60, 230};

config::AppConfig saved_config(const AppFolder& folder) {
    auto parsed = config::parse_config(qor::testing::read_text(folder.game / "Config.toml"));
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
}

struct Backgrounds : ::testing::Test {
    config::AppConfig cfg = AppFolder::configured();
    std::optional<AppFolder> folder;
    std::filesystem::path pics, vids;
    qor::testing::RecordingTextures textures;
    std::unique_ptr<LauncherApp> app;
    HeadlessUi ui;

    // The folders exist before the launcher starts; `fill` puts files in them.
    template <typename Fill>
    void start(Fill fill) {
        folder.emplace(cfg);
        pics = folder->launcher / "assets" / "pic";
        vids = folder->launcher / "assets" / "vid";
        std::filesystem::create_directories(pics);
        std::filesystem::create_directories(vids);
        fill();
        auto services = folder->services();
        services.textures = &textures;
        app = folder->make(std::move(services));
    }

    // Runs the frame logic until every load has reported and the poster is in.
    // Decoding a 4000-pixel JPEG under the sanitizers on a busy machine can
    // take well over ten seconds, so the wait is generous; it ends as soon
    // as the loads are in.
    void settle() {
        ASSERT_TRUE(qor::testing::wait_until(
            [&] {
                app->update_frame();
                return app->media().state.pictures_loading == 0 && app->media().state.videos_loading == 0 &&
                       app->media().poster().has_value();
            },
            std::chrono::seconds(60)));
    }

    std::string card_shows() {
        const auto picture = card_picture(*app);
        return picture ? textures.name_of(picture->texture.id) : "";
    }
};

}  // namespace

TEST(MediaFolder, ListsItsOwnFilesOfOneKindSortedWhateverTheLetterCase) {
    qor::testing::TempDir dir;
    for (const char* name : {"b.jpeg", "a.JPG", "c.png", "d.webp", "E.WebP", "f.mp4", "g.jpg.txt"}) {
        qor::testing::write_text(dir / name, "x");
    }
    std::filesystem::create_directories(dir / "folder.jpg");
    std::filesystem::create_directories(dir / "sub");
    qor::testing::write_text(dir / "sub" / "h.jpg", "x");
    qor::testing::TempDir only_mp4;
    qor::testing::write_text(only_mp4 / "intro.mp4", "x");
    qor::testing::write_text(only_mp4 / "outro.MP4", "x");

    const auto names = [](const std::vector<std::filesystem::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(scan_media_folder(dir.path(), MediaKind::Pictures)), (Names{"a.JPG", "b.jpeg"}));
    EXPECT_EQ(names(scan_media_folder(dir.path(), MediaKind::Videos)), (Names{"E.WebP", "d.webp"}));
    EXPECT_TRUE(scan_media_folder(only_mp4.path(), MediaKind::Videos).empty());
    EXPECT_TRUE(scan_media_folder(dir / "missing", MediaKind::Pictures).empty());
    EXPECT_TRUE(scan_media_folder(dir / "b.jpeg", MediaKind::Pictures).empty());  // a file, not a folder
    EXPECT_EQ(media_folder("/opt/launcher", "assets/pic"), std::filesystem::path("/opt/launcher/assets/pic"));
    // An empty setting names the launcher's own folder, whose pictures are listed.
    EXPECT_EQ(names(scan_media_folder(media_folder(dir.path(), ""), MediaKind::Pictures)), (Names{"a.JPG", "b.jpeg"}));
}

TEST_F(Backgrounds, PicturesScaleIntoTheCardBoxAndThumbnailsAreExact) {
    start([&] {
        qor::testing::write_jpeg(pics / "a.jpg", 4000, 1000, kRed);
        qor::testing::write_jpeg(pics / "b.jpg", 100, 50, kGreen);
        qor::testing::write_jpeg(pics / "c.jpg", 1920, 1080, kBlue);
    });
    settle();
    struct Case {
        const char* name;
        int w, h;
        Rgb colour;
    } cases[] = {{"bg_0", 960, 240, kRed}, {"bg_1", 960, 480, kGreen}, {"bg_2", 960, 540, kBlue}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto full = textures.pixels(c.name);
        EXPECT_EQ(full.width, c.w);
        EXPECT_EQ(full.height, c.h);
        const auto thumb = textures.pixels("thumb_" + std::to_string(i));
        EXPECT_EQ(thumb.width, 58);
        EXPECT_EQ(thumb.height, 34);
        for (const auto& img : {full, thumb}) {
            const Rgb got = qor::testing::centre_colour(img);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.colour[k], 12) << k;
        }
        ASSERT_TRUE(app->media().state.picture_images[i]);
        EXPECT_EQ(app->media().state.picture_images[i]->width, c.w);
    }
    EXPECT_EQ(card_shows(), "bg_0");
}

TEST_F(Backgrounds, AnIndexBeyondTheListShowsTheFirstAndStaysInTheFileUntilAClick) {
    cfg.bg_index = 7;
    start([&] {
        qor::testing::write_jpeg(pics / "1.jpg", 64, 36, kRed);
        qor::testing::write_jpeg(pics / "2.jpg", 64, 36, kGreen);
        qor::testing::write_jpeg(pics / "3.jpg", 64, 36, kBlue);
    });
    settle();
    EXPECT_EQ(app->media().state.selected_picture, 0u);
    EXPECT_EQ(card_shows(), "bg_0");
    EXPECT_EQ(app->config().bg_index, 7u);
    EXPECT_EQ(saved_config(*folder).bg_index, 7u);

    ui.click(*app, "thumb_2");
    EXPECT_EQ(app->media().state.selected_picture, 2u);
    EXPECT_EQ(card_shows(), "bg_2");
    EXPECT_EQ(saved_config(*folder).bg_index, 2u);
}

TEST_F(Backgrounds, DamagedAndOversizedPicturesStayPlaceholdersAndAreLogged) {
    qor::testing::LogRecorder logs;
    start([&] {
        qor::testing::write_jpeg(pics / "a-good.jpg", 64, 36, kGreen);
        qor::testing::write_text(pics / "b-damaged.jpg", std::string("\xff\xd8\xff\xe0 not really a picture", 25));
        // A well-formed JPEG header that declares 20000 × 20000 pixels.
        auto header = image::encode_jpeg(qor::testing::solid_image(8, 8, kRed), 90);
        for (std::size_t i = 0; i + 8 < header.size(); ++i) {
            if (header[i] == 0xff && header[i + 1] == 0xc0) {  // start of frame: height, width at +5
                header[i + 5] = 0x4e, header[i + 6] = 0x20, header[i + 7] = 0x4e, header[i + 8] = 0x20;
                break;
            }
        }
        qor::testing::write_bytes(pics / "c-huge.jpg", header);
        qor::testing::write_text(pics / "d-empty.jpg", "");
    });
    settle();
    const auto& bg = app->media().state;
    ASSERT_EQ(bg.pictures.size(), 4u);
    EXPECT_TRUE(bg.picture_images[0] && bg.picture_thumbs[0]);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(bg.picture_images[i]) << i;
        EXPECT_FALSE(bg.picture_thumbs[i]) << i;
    }
    for (const char* name : {"b-damaged.jpg", "c-huge.jpg", "d-empty.jpg"}) {
        EXPECT_TRUE(logs.contains_substring(std::string("Failed to load picture ") + (pics / name).string())) << name;
    }
    EXPECT_TRUE(logs.contains_substring("image too large: 20000x20000"));

    // Selected, a placeholder shows the poster; the strip still draws it.
    ui.click(*app, "thumb_1");
    EXPECT_EQ(bg.selected_picture, 1u);
    EXPECT_EQ(card_shows(), "default_poster");
}

TEST_F(Backgrounds, StripDragOfTwoPointsStillClicksFiveDoesNot) {
    start([&] {
        for (int i = 0; i < 5; ++i) qor::testing::write_jpeg(pics / (std::to_string(i) + ".jpg"), 32, 18, kBlue);
    });
    settle();
    const auto drag_and_release = [&](const std::string& thumb, std::initializer_list<float> moves) {
        ui.frame(*app);
        ImVec2 at = HeadlessUi::centre_of(ui.widget(thumb));
        ui.move_to(*app, at);
        ui.press(*app);
        for (float dx : moves) {
            at.x += dx;
            ui.move_to(*app, at);
        }
        ui.release(*app);
        ui.move_to(*app, ImVec2(-1, -1));
    };
    drag_and_release("thumb_1", {1, 1});
    EXPECT_EQ(app->media().state.selected_picture, 1u);
    EXPECT_EQ(saved_config(*folder).bg_index, 1u);

    // The wheel over the strip scrolls it, as far as the last item.
    ui.move_to(*app, HeadlessUi::centre_of(ui.widget("thumb_0")));
    ui.wheel(*app, -3);
    EXPECT_FLOAT_EQ(app->media().state.strip.offset, 64 * 5 - 6 - 250);

    drag_and_release("thumb_3", {3, 2});
    EXPECT_EQ(app->media().state.selected_picture, 1u);
    EXPECT_EQ(saved_config(*folder).bg_index, 1u);
}

TEST_F(Backgrounds, ModeToggleSavesOnlyWhenTheModeChanges) {
    start([] {});
    settle();
    ui.click(*app, "Video");
    EXPECT_EQ(app->config().bg_mode, config::BgMode::Video);
    EXPECT_EQ(saved_config(*folder).bg_mode, config::BgMode::Video);

    // Clicking the current half writes nothing: an edit made meanwhile stays.
    auto edited = saved_config(*folder);
    edited.bg_index = 5;
    ASSERT_TRUE(config::save_config_to(folder->game / "Config.toml", edited));
    ui.click(*app, "Video");
    EXPECT_EQ(saved_config(*folder).bg_index, 5u);

    ui.click(*app, "Image");
    EXPECT_EQ(saved_config(*folder).bg_mode, config::BgMode::Image);
}

TEST_F(Backgrounds, AnInstalledClientBringsItsPicturesAndVideos) {
    start([&] { qor::testing::write_jpeg(pics / "a.jpg", 32, 18, kRed); });
    settle();
    ASSERT_EQ(app->media().state.pictures.size(), 1u);

    qor::testing::write_jpeg(pics / "b.jpg", 32, 18, kGreen);
    qor::testing::write_bytes(vids / "v.webp", qor::testing::animated_webp(16, 16, {{kRed, 50}, {kBlue, 50}}));
    app->update_sender().send(updater::InstallFinished{"1.0.3"});
    settle();
    EXPECT_EQ(app->media().state.pictures.size(), 2u);
    EXPECT_EQ(app->media().state.videos.size(), 1u);
    EXPECT_TRUE(textures.has("thumb_1"));
    EXPECT_EQ(textures.pixels("video_thumb_0").width, 58);
}

// The window holds what can wait for its first frame: the folders are
// listed (the strip shows their placeholders) but nothing is decoded and no
// video plays until the frame is on screen.
TEST_F(Backgrounds, WorkHeldForTheFirstFrameStartsOnceItIsShown) {
    cfg.bg_mode = config::BgMode::Video;
    start([&] {
        qor::testing::write_jpeg(pics / "a.jpg", 64, 36, kRed);
        qor::testing::write_bytes(vids / "v.webp", qor::testing::animated_webp(16, 16, {{kGreen, 50}, {kBlue, 50}}));
    });
    app->hold_media_work();
    for (int i = 0; i < 5; ++i) {
        app->update_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const BackgroundState& bg = app->media().state;
    EXPECT_EQ(bg.pictures.size(), 1u);
    EXPECT_EQ(bg.videos.size(), 1u);
    EXPECT_EQ(bg.pictures_loading, 1u);
    EXPECT_FALSE(bg.playback);
    EXPECT_FALSE(app->media().poster());
    EXPECT_FALSE(textures.has("thumb_0") || textures.has("video_thumb_0") || textures.has("default_poster"));

    app->start_held_media_work();
    settle();
    EXPECT_TRUE(textures.has("thumb_0"));
    EXPECT_TRUE(textures.has("video_thumb_0"));
    EXPECT_TRUE(bg.playback);
}

// Animated backgrounds: the WebP decoder on real files written with libwebp's
// encoder, and the player driven through the launcher's frame logic with a
// clock the test steps.
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/render/view_model.hpp"
#include "app/media/webp_animation.hpp"
#include "support/app_fixture.hpp"
#include "support/media_files.hpp"

using namespace qor;
using namespace qor::app;
using namespace std::chrono_literals;
using qor::testing::AppFolder;
using qor::testing::Rgb;

namespace {

constexpr Rgb kRed{220, 30, 30}, kGreen{30, 200, 60}, kBlue{40, 60, 230};

std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A RIFF/VP8X header alone, declaring an animated canvas of w × h.
std::string vp8x_header(int w, int h) {
    std::string s = "RIFF";
    const auto put = [&s](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(4 + 8 + 10, 4);
    s += "WEBPVP8X";
    put(10, 4);
    put(0x02, 1);  // animation
    put(0, 3);
    put(static_cast<std::uint32_t>(w - 1), 3);
    put(static_cast<std::uint32_t>(h - 1), 3);
    return s;
}

}  // namespace

TEST(WebpAnimation, DelaysColoursAndLoopingTable) {
    struct Case {
        const char* name;
        std::vector<qor::testing::AnimationFrame> frames;
        std::vector<std::chrono::milliseconds> delays;  // two rounds
    } cases[] = {
        {"zero delays play at 33 ms", {{kRed, 0}, {kGreen, 0}, {kBlue, 0}}, {33ms, 33ms, 33ms, 33ms, 33ms, 33ms}},
        {"own delays", {{kRed, 100}, {kGreen, 250}}, {100ms, 250ms, 100ms, 250ms}},
        {"a still picture", {{kBlue, 0}}, {33ms, 33ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto animation = WebpAnimation::open(as_string(qor::testing::animated_webp(24, 16, c.frames)));
        ASSERT_TRUE(animation.has_value()) << animation.error();
        EXPECT_EQ(animation->width(), 24);
        EXPECT_EQ(animation->height(), 16);
        EXPECT_EQ(animation->frame_count(), static_cast<int>(c.frames.size()));
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            auto frame = animation->next_frame();
            ASSERT_TRUE(frame.has_value()) << frame.error();
            EXPECT_EQ(frame->delay, c.delays[i]) << i;
            EXPECT_EQ(frame->pixels.width, 24);
            EXPECT_EQ(qor::testing::centre_colour(frame->pixels), c.frames[i % c.frames.size()].colour) << i;
        }
    }
}

namespace {

// A 40 × 24 scene: a transparent background with an opaque square that
// moves and changes colour, and in `hole` frames a transparent notch cut
// into a stripe, so the encoder stores changed rectangles, blended and not.
image::RgbaImage scene(int step) {
    image::RgbaImage img{40, 24, std::vector<std::uint8_t>(40 * 24 * 4, 0)};
    const auto put = [&](int x, int y, Rgb c, std::uint8_t a) {
        std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * 40 + x) * 4;
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = a;
    };
    for (int x = 0; x < 40; ++x) put(x, 20, kGreen, 255);  // a stripe that stays
    const Rgb colour = step % 2 ? kRed : kBlue;
    for (int y = 4; y < 12; ++y) {
        for (int x = 3 + 5 * step; x < 11 + 5 * step; ++x) put(x, y, colour, 255);
    }
    if (step % 3 == 2) {
        for (int x = 10; x < 16; ++x) put(x, 20, {0, 0, 0}, 0);
    }
    return img;
}

}  // namespace

TEST(WebpAnimation, ChangedRectanglesComposeAsLibwebpsOwnDecoderDoes) {
    std::vector<image::RgbaImage> pictures;
    for (int step = 0; step < 6; ++step) pictures.push_back(scene(step));
    const auto bytes = qor::testing::animated_webp(pictures, std::vector<int>(pictures.size(), 40));

    // The reference: libwebp's animation decoder, which keeps whole canvases.
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_RGBA;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> reference(WebPAnimDecoderNew(&data, &options),
                                                                                  &WebPAnimDecoderDelete);
    ASSERT_TRUE(reference);
    auto animation = WebpAnimation::open(as_string(bytes));
    ASSERT_TRUE(animation.has_value()) << animation.error();
    ASSERT_EQ(animation->frame_count(), 6);
    for (int i = 0; i < 12; ++i) {  // two rounds: the second starts on a clean canvas
        SCOPED_TRACE(i);
        if (!WebPAnimDecoderHasMoreFrames(reference.get())) WebPAnimDecoderReset(reference.get());
        std::uint8_t* expected = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(reference.get(), &expected, &timestamp));
        auto frame = animation->next_frame();
        ASSERT_TRUE(frame.has_value()) << frame.error();
        ASSERT_EQ(frame->pixels.pixels.size(), 40u * 24 * 4);
        EXPECT_EQ(std::memcmp(frame->pixels.pixels.data(), expected, frame->pixels.pixels.size()), 0);
        EXPECT_EQ(frame->pixels.pixels, pictures[i % 6].pixels);
        EXPECT_FALSE(frame->unchanged);
        EXPECT_FALSE(frame->opaque);  // the background lets the card show through
    }
}

TEST(WebpAnimation, AStillPictureIsDecodedOnceAndThenReportedUnchanged) {
    auto animation = WebpAnimation::open(as_string(qor::testing::animated_webp(16, 8, {{kGreen, 0}})));
    ASSERT_TRUE(animation.has_value()) << animation.error();
    for (int i = 0; i < 3; ++i) {
        auto frame = animation->next_frame();
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_EQ(frame->unchanged, i > 0) << i;
        EXPECT_TRUE(frame->opaque);
        EXPECT_EQ(qor::testing::centre_colour(frame->pixels), kGreen);
    }
}

TEST(WebpAnimation, RefusesWhatItCannotPlayWithAReason) {
    const std::string good = as_string(qor::testing::animated_webp(16, 16, {{kRed, 40}, {kGreen, 40}}));
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty", "", "not a WebP file"},
        {"text", "hello, this is not an animation", "not a WebP file"},
        {"a JPEG", as_string(image::encode_jpeg(qor::testing::solid_image(8, 8, kRed), 90)), "not a WebP file"},
        {"cut in half", good.substr(0, good.size() / 2), "damaged or truncated WebP container"},
        {"a canvas over 4K", vp8x_header(4000, 2200), "canvas too large: 4000x2200"},
        {"a side over 16384", vp8x_header(20000, 10), "canvas too large: 20000x10"},
    };
    for (const auto& c : cases) {
        const auto animation = WebpAnimation::open(c.bytes);
        ASSERT_FALSE(animation.has_value()) << c.name;
        EXPECT_EQ(animation.error(), c.reason) << c.name;
    }
}

namespace {

// A launcher in video mode with an animation folder, a texture store, a
// clock the test moves and a count of the players' wake-ups.
struct VideoPlayback : ::testing::Test {
    config::AppConfig cfg = [] {
        auto c = AppFolder::configured();
        c.bg_mode = config::BgMode::Video;
        return c;
    }();
    std::optional<AppFolder> folder;
    std::filesystem::path vids;
    qor::testing::RecordingTextures textures;
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point{} + 1h;
    std::unique_ptr<LauncherApp> app;

    void start(const std::vector<std::pair<std::string, std::string>>& files) {
        folder.emplace(cfg);
        vids = folder->launcher / "assets" / "vid";
        std::filesystem::create_directories(vids);
        for (const auto& [name, bytes] : files) qor::testing::write_text(vids / name, bytes);
        auto services = folder->services();
        services.textures = &textures;
        services.wake = [w = wakes] { ++*w; };
        services.now = [this] { return clock; };
        app = folder->make(std::move(services));
    }

    // Waits for the player to have queued `n` frames in all.
    void wait_for_wakes(int n) { ASSERT_TRUE(qor::testing::wait_until([&] { return wakes->load() >= n; })); }

    Rgb shown() { return qor::testing::centre_colour(textures.pixels("video_current")); }
};

std::string animation(const std::vector<qor::testing::AnimationFrame>& frames) {
    return as_string(qor::testing::animated_webp(32, 18, frames));
}

}  // namespace

TEST_F(VideoPlayback, ZeroDelayAnimationPlaysOneFrameEvery33ms) {
    start({{"a.webp", animation({{kRed, 0}, {kGreen, 0}, {kBlue, 0}})}});
    EXPECT_FALSE(app->update_frame().after);  // starts the player
    ASSERT_TRUE(app->media().state.playback);
    wait_for_wakes(1);

    // The first frame is due at once; taking it schedules nothing by itself.
    EXPECT_FALSE(app->update_frame().after);
    EXPECT_EQ(shown(), kRed);
    wait_for_wakes(2);  // the player queued the next one and woke the window

    // That wake-up's pass asks to be woken when the next frame is due.
    EXPECT_EQ(app->update_frame().after, 33ms);
    clock += 20ms;
    EXPECT_EQ(app->update_frame().after, 13ms);
    EXPECT_EQ(textures.uploads("video_current"), 1);

    const Rgb expected[] = {kGreen, kBlue, kRed, kGreen};  // and round again
    const auto& queue = app->media().state.playback->control->frames;
    for (const Rgb& colour : expected) {
        ASSERT_TRUE(qor::testing::wait_until([&] { return queue.size() > 0; }));  // the player keeps ahead
        clock += 13ms;
        app->update_frame();
        EXPECT_EQ(shown(), colour);
        clock += 20ms;
        EXPECT_EQ(app->update_frame().after, 13ms);
    }
    EXPECT_EQ(textures.uploads("video_current"), 5);

    // Its thumbnail is the first frame's, at thumbnail size.
    ASSERT_TRUE(qor::testing::wait_until([&] {
        app->update_frame();
        return textures.has("video_thumb_0");
    }));
    EXPECT_EQ(textures.pixels("video_thumb_0").width, 58);
    EXPECT_EQ(qor::testing::centre_colour(textures.pixels("video_thumb_0")), kRed);
    EXPECT_EQ(textures.name_of(card_picture(*app)->texture.id), "video_current");
}

TEST_F(VideoPlayback, AFrameThatChangesNothingIsNeitherUploadedNorDrawnButKeepsTheClock) {
    start({{"still.webp", animation({{kGreen, 0}})}});
    app->update_frame();
    wait_for_wakes(1);
    EXPECT_EQ(app->update_frame().redraw, RepaintRequest::Redraw::Everything);
    EXPECT_EQ(shown(), kGreen);
    // Its thumbnail's load redraws the window by itself.
    ASSERT_TRUE(qor::testing::wait_until([&] {
        app->update_frame();
        return !app->media().loading();
    }));
    const auto& queue = app->media().state.playback->control->frames;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(qor::testing::wait_until([&] { return queue.size() > 0; }));
        clock += kZeroDelayFrame;  // a still picture is shown as frames of no delay
        const RepaintRequest repaint = app->update_frame();
        EXPECT_EQ(repaint.redraw, RepaintRequest::Redraw::Nothing) << i;
        EXPECT_EQ(app->media().state.next_frame_at, clock + kZeroDelayFrame) << i;
    }
    EXPECT_EQ(textures.uploads("video_current"), 1);
}

TEST_F(VideoPlayback, PictureModePausesAndAnotherVideoReplacesThePlayer) {
    start({{"a.webp", animation({{kRed, 40}, {kGreen, 40}})}, {"b.webp", animation({{kBlue, 40}, {kGreen, 40}})}});
    app->update_frame();
    wait_for_wakes(1);
    app->update_frame();
    ASSERT_TRUE(textures.has("video_current"));
    const auto first = app->media().state.playback->control;

    app->set_background_mode(config::BgMode::Image);
    EXPECT_FALSE(app->update_frame().after);
    EXPECT_TRUE(first->paused);
    EXPECT_FALSE(app->media().state.next_frame_at);
    // Paused, the player stops once its queue is full and stays there.
    ASSERT_TRUE(qor::testing::wait_until([&] { return first->frames.size() == FrameQueue::kCapacity; }));

    app->set_background_mode(config::BgMode::Video);
    app->update_frame();
    EXPECT_FALSE(first->paused);
    EXPECT_EQ(app->media().state.playback->control, first);  // resumed, not restarted

    app->select_background(1);
    EXPECT_EQ(app->config().bg_video_index, 1u);
    app->update_frame();
    EXPECT_TRUE(first->stopped->load());
    EXPECT_EQ(app->media().state.playback->index, 1u);
    // The old player's frame is released; the new player's first frame may
    // already have replaced it in the same pass.
    EXPECT_EQ(textures.releases("video_current"), 1);
    EXPECT_TRUE(!textures.has("video_current") || shown() == kBlue);
    ASSERT_TRUE(qor::testing::wait_until([&] {
        app->update_frame();
        return textures.has("video_current");
    }));
    EXPECT_EQ(shown(), kBlue);
}

TEST_F(VideoPlayback, AnAnimationThatDoesNotOpenIsLoggedAndThePosterStays) {
    qor::testing::LogRecorder logs;
    start({{"broken.webp", "RIFF\x20\0\0\0WEBPVP8L garbage after the header"}});
    ASSERT_TRUE(qor::testing::wait_until([&] {
        app->update_frame();
        for (const auto& r : logs.records()) {
            if (r.level == log::Level::Warn && r.target == log::target::kVideo &&
                r.message.starts_with("Failed to open animated WebP: " + (vids / "broken.webp").string())) {
                return app->media().poster().has_value();
            }
        }
        return false;
    }));
    EXPECT_FALSE(textures.has("video_current"));
    EXPECT_FALSE(textures.has("video_thumb_0"));
    EXPECT_EQ(textures.name_of(card_picture(*app)->texture.id), "default_poster");
}

TEST_F(VideoPlayback, ClosingTheWindowStopsEveryPlayerWithinASecond) {
    start({{"a.webp", animation({{kRed, 10}, {kGreen, 10}})}});
    app->update_frame();
    // Nobody takes frames: the player waits on its full queue.
    ASSERT_TRUE(qor::testing::wait_until([&] {
        return app->media().state.playback->control->frames.size() == FrameQueue::kCapacity;
    }));
    std::atomic<bool> closed{false};
    std::jthread closing([&] {
        app.reset();
        closed = true;
    });
    EXPECT_TRUE(qor::testing::wait_until([&] { return closed.load(); }, 1s));
}

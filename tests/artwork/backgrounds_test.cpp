// qor-make-backgrounds run as a child process; what it writes is read back
// with the launcher's picture decoder and libwebp's animation decoder, as the
// picture card would read it.
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <memory>

#include "app/image/picture.hpp"
#include "support/program_runner.hpp"
#include "test_support.hpp"
#include "built_programs.hpp"

using qor::testing::read_text;
using qor::testing::TempDir;
namespace stdfs = std::filesystem;

namespace {

// A view over the string's own bytes, valid only while the string lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lets unique_ptr free the decoder through libwebp on every exit, including a failed ASSERT.
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

}  // namespace

TEST(MakeBackgrounds, WritesPicturesAndALoopingAnimationTheLauncherCanRead) {
    TempDir root;
    const auto pictures = root / "assets" / "pic", videos = root / "assets" / "vid";
    // Neither output folder exists beforehand; the program is expected to create both.
    const auto run = qor::testing::run_child(qor::testing::built::make_backgrounds(), {pictures.string(), videos.string()});
    // On failure the child's error output is shown.
    ASSERT_EQ(run.status, 0) << run.err;

    int found = 0;
    for (const auto& entry : stdfs::directory_iterator(pictures)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(entry.path().extension(), ".jpg");
        const std::string file = read_text(entry.path());
        const auto picture = qor::image::decode_picture(bytes_of(file));
        ASSERT_TRUE(picture.has_value()) << picture.error();
        EXPECT_EQ(picture->width, 960);
        EXPECT_EQ(picture->height, 540);
        ++found;
    }
    // Exactly three pictures, every one a 960 by 540 JPEG.
    EXPECT_EQ(found, 3);

    const std::string video = read_text(videos / "embers.webp");
    WebPData data{reinterpret_cast<const std::uint8_t*>(video.data()), video.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    // RGBA gives four bytes per pixel, so a frame is 640 × 360 × 4 = 921600 bytes, matching
    // frame_bytes.
    options.color_mode = MODE_RGBA;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    ASSERT_TRUE(decoder);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder.get(), &info));
    EXPECT_EQ(info.canvas_width, 640u);
    EXPECT_EQ(info.canvas_height, 360u);
    EXPECT_EQ(info.loop_count, 0u);  // plays forever
    ASSERT_EQ(info.frame_count, 48u);

    // Every frame lasts 60 ms and differs from the one before: it moves.
    std::vector<std::uint8_t> previous;
    // Timestamps mark the end of each frame, so starting from 0 the first must be 60 and the 48th
    // 2880.
    int last_timestamp = 0, frames = 0, unchanged = 0;
    const std::size_t frame_bytes = std::size_t{640} * 360 * 4;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp));
        EXPECT_EQ(timestamp - last_timestamp, 60) << "frame " << frames;
        // The frame is copied because the decoder's buffer is reused by the next GetNext call.
        std::vector<std::uint8_t> frame(pixels, pixels + frame_bytes);
        // The first frame, compared with an empty vector, never counts as unchanged.
        if (frame == previous) ++unchanged;
        previous = std::move(frame);
        last_timestamp = timestamp;
        ++frames;
    }
    EXPECT_EQ(frames, 48);
    EXPECT_EQ(unchanged, 0);
}

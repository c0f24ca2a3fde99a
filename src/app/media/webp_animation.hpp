#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/image/rgba_image.hpp"

struct WebPDemuxer;

namespace qor::app {

// A frame shown for 0 ms is shown this long instead (about 30 a second).
inline constexpr std::chrono::milliseconds kZeroDelayFrame{33};

// Every frame is a whole canvas, and up to six are alive at once (the queue
// to the window and the decoder's own), so canvases beyond 4K are refused.
inline constexpr long long kMaxAnimationPixels = 3840LL * 2160;
inline constexpr int kMaxAnimationSide = 16384;

struct VideoFrame {
    image::RgbaImage pixels;  // the whole canvas, at the animation's own size
    std::chrono::milliseconds delay{0};
    bool opaque = false;     // every pixel's alpha is 255
    bool unchanged = false;  // the same pixels as the frame before
};

// An animated (or still) WebP file, decoded frame by frame: each frame's
// picture composed on the canvas as the animation says (placed, blended over
// what is there or not, its rectangle cleared after it or not). A frame that
// leaves every pixel as it was says so, and the window sends it nowhere.
//
// Frames are decoded at the canvas's size even where the window shows them
// smaller: libwebp's scaling output costs more than the conversion it saves
// (measured in docs/benchmarks.md).
class WebpAnimation {
public:
    // The error says why the bytes are not a usable animation.
    static std::expected<WebpAnimation, std::string> open(std::string bytes);
    WebpAnimation(WebpAnimation&& other) noexcept;
    WebpAnimation& operator=(WebpAnimation&& other) noexcept;
    WebpAnimation(const WebpAnimation&) = delete;
    WebpAnimation& operator=(const WebpAnimation&) = delete;
    ~WebpAnimation();

    // The canvas's own size.
    int width() const { return width_; }
    int height() const { return height_; }
    int frame_count() const { return frame_count_; }

    // The next frame with its delay; after the last frame, the first again.
    // An error when a frame's data is damaged.
    std::expected<VideoFrame, std::string> next_frame();

private:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    WebpAnimation() = default;
    // Composes frame `number` (1-based) on the canvas; false when its data is
    // damaged. Notes whether a pixel changed.
    bool compose(int number, bool& changed);
    // Whether frame `number` paints the whole canvas without looking at what
    // is there: composing can start over from it.
    bool redraws_canvas(int number) const;

    std::unique_ptr<std::string> bytes_;  // the demuxer reads from here until it is deleted
    WebPDemuxer* demux_ = nullptr;
    int width_ = 0, height_ = 0, frame_count_ = 0;
    std::vector<std::uint8_t> canvas_;  // RGBA, width_ × height_
    std::vector<std::uint8_t> piece_;   // one frame's decoded picture
    int next_ = 1;                      // the frame next_frame composes
    int composed_ = 0;                  // the frame the canvas shows; 0: none yet
    bool clear_after_ = false;          // the last frame's rectangle is cleared before the next
    Rect last_rect_;
    bool opaque_ = false;               // every pixel of the canvas is known to be opaque
};

// The first frame of an animation file held in memory.
std::expected<image::RgbaImage, std::string> first_animation_frame(std::string bytes);

}  // namespace qor::app

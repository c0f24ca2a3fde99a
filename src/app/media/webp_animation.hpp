#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "app/image/rgba_image.hpp"

struct WebPAnimDecoder;

namespace qor::app {

// A frame shown for 0 ms is shown this long instead (about 30 a second).
inline constexpr std::chrono::milliseconds kZeroDelayFrame{33};

// Every frame is a whole canvas, and up to six are alive at once (the queue
// to the window and the decoder's own two), so canvases beyond 4K are refused.
inline constexpr long long kMaxAnimationPixels = 3840LL * 2160;
inline constexpr int kMaxAnimationSide = 16384;

struct VideoFrame {
    image::RgbaImage pixels;  // the whole canvas, at the animation's own size
    std::chrono::milliseconds delay{0};
    bool opaque = false;  // every pixel's alpha is 255
};

// An animated (or still) WebP file, decoded frame by frame with libwebp's
// animation decoder.
class WebpAnimation {
public:
    // The error says why the bytes are not a usable animation.
    static std::expected<WebpAnimation, std::string> open(std::string bytes);
    WebpAnimation(WebpAnimation&& other) noexcept;
    WebpAnimation& operator=(WebpAnimation&& other) noexcept;
    WebpAnimation(const WebpAnimation&) = delete;
    WebpAnimation& operator=(const WebpAnimation&) = delete;
    ~WebpAnimation();

    int width() const { return width_; }
    int height() const { return height_; }
    int frame_count() const { return frame_count_; }

    // The next frame with its delay; after the last frame, the first again.
    // An error when a frame's data is damaged.
    std::expected<VideoFrame, std::string> next_frame();

private:
    WebpAnimation() = default;
    std::unique_ptr<std::string> bytes_;  // the decoder reads from here until it is deleted
    WebPAnimDecoder* decoder_ = nullptr;
    int width_ = 0, height_ = 0, frame_count_ = 0;
    int frames_decoded_ = 0;
    int last_timestamp_ = 0;
};

// The first frame of an animation file held in memory.
std::expected<image::RgbaImage, std::string> first_animation_frame(std::string bytes);

}  // namespace qor::app

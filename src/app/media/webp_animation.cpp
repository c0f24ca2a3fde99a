#include "app/media/webp_animation.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <utility>

namespace qor::app {

std::expected<WebpAnimation, std::string> WebpAnimation::open(std::string bytes) {
    auto data = std::make_unique<std::string>(std::move(bytes));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data->data());
    // The canvas size is checked before the decoder allocates two canvases.
    WebPBitstreamFeatures features{};
    if (data->empty() || WebPGetFeatures(raw, data->size(), &features) != VP8_STATUS_OK) {
        return std::unexpected(std::string("not a WebP file"));
    }
    if (features.width <= 0 || features.height <= 0 || features.width > kMaxAnimationSide ||
        features.height > kMaxAnimationSide ||
        static_cast<long long>(features.width) * features.height > kMaxAnimationPixels) {
        return std::unexpected("canvas too large: " + std::to_string(features.width) + "x" +
                               std::to_string(features.height));
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("libwebp version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp{raw, data->size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&webp, &options);
    if (decoder == nullptr) return std::unexpected(std::string("damaged or truncated WebP container"));
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder, &info) || info.frame_count == 0) {
        WebPAnimDecoderDelete(decoder);
        return std::unexpected(std::string("no frames"));
    }
    WebpAnimation animation;
    animation.bytes_ = std::move(data);
    animation.decoder_ = decoder;
    animation.width_ = static_cast<int>(info.canvas_width);
    animation.height_ = static_cast<int>(info.canvas_height);
    animation.frame_count_ = static_cast<int>(info.frame_count);
    return animation;
}

WebpAnimation::WebpAnimation(WebpAnimation&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      decoder_(std::exchange(other.decoder_, nullptr)),
      width_(other.width_),
      height_(other.height_),
      frame_count_(other.frame_count_),
      frames_decoded_(other.frames_decoded_),
      last_timestamp_(other.last_timestamp_) {}

WebpAnimation& WebpAnimation::operator=(WebpAnimation&& other) noexcept {
    if (this != &other) {
        if (decoder_) WebPAnimDecoderDelete(decoder_);
        bytes_ = std::move(other.bytes_);
        decoder_ = std::exchange(other.decoder_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
        frame_count_ = other.frame_count_;
        frames_decoded_ = other.frames_decoded_;
        last_timestamp_ = other.last_timestamp_;
    }
    return *this;
}

WebpAnimation::~WebpAnimation() {
    if (decoder_) WebPAnimDecoderDelete(decoder_);
}

std::expected<VideoFrame, std::string> WebpAnimation::next_frame() {
    if (!WebPAnimDecoderHasMoreFrames(decoder_)) {
        WebPAnimDecoderReset(decoder_);
        frames_decoded_ = 0;
        last_timestamp_ = 0;
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;  // when this frame ends, from the animation's start
    if (!WebPAnimDecoderGetNext(decoder_, &canvas, &timestamp) || canvas == nullptr) {
        return std::unexpected("frame " + std::to_string(frames_decoded_ + 1) + " could not be decoded");
    }
    ++frames_decoded_;
    const int delay = timestamp - last_timestamp_;
    last_timestamp_ = timestamp;
    VideoFrame frame;
    frame.pixels.width = width_;
    frame.pixels.height = height_;
    frame.delay = delay > 0 ? std::chrono::milliseconds(delay) : kZeroDelayFrame;
    // Copied and checked for transparency in one pass, off the window's
    // thread, so the card can skip painting its fill under a frame that hides it.
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    frame.pixels.pixels.resize(count * 4);
    std::uint32_t alpha = 0xff000000u;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t px;
        std::memcpy(&px, canvas + i * 4, 4);
        std::memcpy(frame.pixels.pixels.data() + i * 4, &px, 4);
        alpha &= px;
    }
    // RGBA in memory is little-endian ABGR: the alpha byte is the top one.
    frame.opaque = (alpha & 0xff000000u) == 0xff000000u;
    return frame;
}

std::expected<image::RgbaImage, std::string> first_animation_frame(std::string bytes) {
    auto animation = WebpAnimation::open(std::move(bytes));
    if (!animation) return std::unexpected(std::move(animation.error()));
    auto frame = animation->next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    return std::move(frame->pixels);
}

}  // namespace qor::app

/*
 * Decodes an animated or still WebP file frame by frame onto one RGBA canvas. open checks the
 * canvas size and keeps the file bytes alive for the libwebp demuxer. next_frame walks the frames
 * in order, wrapping to the first, and calls compose. compose clears the previous frame's
 * rectangle when that frame asked for it, decodes the new frame into piece_ and copies or blends
 * it into place. Each step records whether a pixel changed and whether the canvas is known to be
 * opaque.
 */
#include "app/media/webp_animation.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qor::app {
namespace {

// An iterator over one frame of the file, released with it.
class FrameOf {
public:
    // it_ is declared before valid_, so it is zeroed before this initializer lets
    // WebPDemuxGetFrame fill it; only an iterator that was obtained is released.
    FrameOf(const WebPDemuxer* demux, int number) : valid_(WebPDemuxGetFrame(demux, number, &it_) != 0) {}
    ~FrameOf() {
        if (valid_) WebPDemuxReleaseIterator(&it_);
    }
    FrameOf(const FrameOf&) = delete;
    FrameOf& operator=(const FrameOf&) = delete;

    bool valid() const { return valid_; }
    const WebPIterator* operator->() const { return &it_; }

private:
    WebPIterator it_{};
    bool valid_ = false;
};

// `src` over `dst`, both RGBA with straight (not premultiplied) alpha, as an
// animation blends a frame over the canvas.
void blend_over(const std::uint8_t* src, std::uint8_t* dst) {
    // Example: alpha 128 over an opaque pixel gives dst_a = 255 * 127 / 255 = 127 and a = 255, and
    // red 255 over 0 becomes (255 * 128 + 127) / 255 = 128. Over an opaque pixel the result is
    // always opaque.
    const unsigned src_a = src[3];
    if (src_a == 255) {
        std::memcpy(dst, src, 4);
        return;
    }
    if (src_a == 0) return;
    const unsigned dst_a = dst[3] * (255 - src_a) / 255;  // what shows through
    const unsigned a = src_a + dst_a;
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * src_a + dst[c] * dst_a + a / 2) / a);
    dst[3] = static_cast<std::uint8_t>(a);
}

bool all_opaque(const std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 255) return false;
    }
    return true;
}

}  // namespace

std::expected<WebpAnimation, std::string> WebpAnimation::open(std::string bytes) {
    // The bytes live on the heap so their address survives moves of the animation, because the
    // demuxer keeps pointing into them.
    auto data = std::make_unique<std::string>(std::move(bytes));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data->data());
    // The canvas size is checked before anything is allocated for it.
    WebPBitstreamFeatures features{};
    if (data->empty() || WebPGetFeatures(raw, data->size(), &features) != VP8_STATUS_OK) {
        return std::unexpected(std::string("not a WebP file"));
    }
    // Uses long long so w * h cannot overflow. A 16384 × 16384 canvas passes the side limit but
    // fails the pixel limit.
    const auto too_large = [](long long w, long long h) {
        return w <= 0 || h <= 0 || w > kMaxAnimationSide || h > kMaxAnimationSide || w * h > kMaxAnimationPixels;
    };
    if (too_large(features.width, features.height)) {
        return std::unexpected("canvas too large: " + std::to_string(features.width) + "x" +
                               std::to_string(features.height));
    }
    const WebPData webp{raw, data->size()};
    WebPDemuxer* demux = WebPDemux(&webp);
    if (demux == nullptr) return std::unexpected(std::string("damaged or truncated WebP container"));
    WebpAnimation animation;
    animation.bytes_ = std::move(data);
    animation.demux_ = demux;
    animation.width_ = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    animation.height_ = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    animation.frame_count_ = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
    if (animation.frame_count_ == 0) return std::unexpected(std::string("no frames"));
    // The canvas is allocated from the demuxer's size, so that size is checked as well as the one
    // from the bitstream features.
    if (too_large(animation.width_, animation.height_)) {
        return std::unexpected("canvas too large: " + std::to_string(animation.width_) + "x" +
                               std::to_string(animation.height_));
    }
    return animation;
}

WebpAnimation::WebpAnimation(WebpAnimation&& other) noexcept { *this = std::move(other); }

WebpAnimation& WebpAnimation::operator=(WebpAnimation&& other) noexcept {
    if (this != &other) {
        // The old demuxer is deleted before bytes_ is replaced, since it reads from those bytes.
        if (demux_) WebPDemuxDelete(demux_);
        bytes_ = std::move(other.bytes_);
        demux_ = std::exchange(other.demux_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
        frame_count_ = other.frame_count_;
        canvas_ = std::move(other.canvas_);
        piece_ = std::move(other.piece_);
        next_ = other.next_;
        composed_ = other.composed_;
        clear_after_ = other.clear_after_;
        last_rect_ = other.last_rect_;
        opaque_ = other.opaque_;
    }
    return *this;
}

WebpAnimation::~WebpAnimation() {
    if (demux_) WebPDemuxDelete(demux_);
}

bool WebpAnimation::redraws_canvas(int number) const {
    const FrameOf frame(demux_, number);
    return frame.valid() && frame->x_offset == 0 && frame->y_offset == 0 && frame->width == width_ &&
           frame->height == height_ && (!frame->has_alpha || frame->blend_method == WEBP_MUX_NO_BLEND);
}

bool WebpAnimation::compose(int number, bool& changed) {
    const FrameOf frame(demux_, number);
    if (!frame.valid()) return false;
    // Gives the byte address of a row of r in the canvas. For width_ 100 and r at (10, 5), row 2
    // is at ((5 + 2) * 100 + 10) * 4 = 2840. size_t keeps the product out of int range.
    const auto row_of = [&](const Rect& r, int row) {
        return canvas_.data() + ((static_cast<std::size_t>(r.y) + row) * width_ + r.x) * 4;
    };
    // A rectangle marked for disposal is cleared only now, after the frame that drew it has been
    // shown. The cleared pixels are transparent, so the canvas is no longer known to be opaque.
    if (std::exchange(clear_after_, false)) {
        const std::size_t n = static_cast<std::size_t>(last_rect_.width) * 4;
        for (int row = 0; row < last_rect_.height; ++row) {
            std::uint8_t* dst = row_of(last_rect_, row);
            if (!changed) changed = std::any_of(dst, dst + n, [](std::uint8_t b) { return b != 0; });
            std::memset(dst, 0, n);
        }
        opaque_ = false;
    }
    // The demuxer keeps every frame inside the canvas.
    const Rect r{frame->x_offset, frame->y_offset, frame->width, frame->height};
    const std::size_t stride = static_cast<std::size_t>(r.width) * 4;
    piece_.resize(stride * r.height);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    config.output.colorspace = MODE_RGBA;
    // The decoder writes straight into piece_, with rows of width * 4 bytes, and the buffer stays
    // owned by the vector.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = piece_.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = piece_.size();
    const bool decoded = WebPDecode(frame->fragment.bytes, frame->fragment.size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!decoded) return false;
    // Only a frame with alpha that asks for blending is blended; any other frame overwrites its
    // rectangle.
    const bool blend = frame->has_alpha && frame->blend_method == WEBP_MUX_BLEND;
    for (int row = 0; row < r.height; ++row) {
        std::uint8_t* dst = row_of(r, row);
        const std::uint8_t* src = piece_.data() + row * stride;
        if (!blend) {
            if (!changed) changed = std::memcmp(dst, src, stride) != 0;
            std::memcpy(dst, src, stride);
            continue;
        }
        for (std::size_t i = 0; i < stride; i += 4) {
            std::uint8_t before[4];
            std::memcpy(before, dst + i, 4);
            blend_over(src + i, dst + i);
            if (!changed) changed = std::memcmp(before, dst + i, 4) != 0;
        }
    }
    // A whole-canvas frame without alpha makes every pixel opaque, and an unblended frame with
    // alpha may leave transparent ones. Partial opaque frames and blended frames keep opaque_,
    // since neither can make an opaque pixel transparent.
    if (redraws_canvas(number) && !frame->has_alpha) {
        opaque_ = true;
    } else if (frame->has_alpha && !blend) {
        opaque_ = false;
    }
    // Clearing waits for the next compose call, so this frame is shown first.
    clear_after_ = frame->dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
    last_rect_ = r;
    composed_ = number;
    return true;
}

std::expected<VideoFrame, std::string> WebpAnimation::next_frame() {
    VideoFrame frame;
    bool changed = false;
    // The canvas is allocated transparent on the first call, and that first frame always counts as
    // changed.
    if (canvas_.empty()) {
        canvas_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
        changed = true;
    }
    if (next_ > frame_count_) next_ = 1;
    // A single frame composed once stays on the canvas, so later calls return it marked unchanged.
    if (frame_count_ == 1 && composed_ == 1) {
        // A still picture: nothing to decode again.
    } else {
        // When the loop wraps and frame 1 does not cover the whole canvas, the last round's pixels
        // are wiped. A pending disposal is then dropped.
        if (next_ == 1 && composed_ > 0 && !redraws_canvas(1)) {
            // Each round starts on a transparent canvas.
            if (!changed) changed = std::any_of(canvas_.begin(), canvas_.end(), [](std::uint8_t b) { return b != 0; });
            std::fill(canvas_.begin(), canvas_.end(), std::uint8_t{0});
            clear_after_ = false;
            opaque_ = false;
        }
        if (!compose(next_, changed)) return std::unexpected("frame " + std::to_string(next_) + " could not be decoded");
    }
    frame.unchanged = !changed;
    // The delay is the duration of the frame now on the canvas; 0 or a negative duration becomes
    // kZeroDelayFrame.
    const FrameOf shown(demux_, composed_);
    const int delay = shown.valid() ? shown->duration : 0;
    frame.delay = delay > 0 ? std::chrono::milliseconds(delay) : kZeroDelayFrame;
    ++next_;
    frame.pixels.width = width_;
    frame.pixels.height = height_;
    frame.pixels.pixels = canvas_;
    // opaque_ is only a known-true shortcut; otherwise every alpha byte is scanned.
    frame.opaque = opaque_ || all_opaque(canvas_);
    return frame;
}

std::expected<image::RgbaImage, std::string> first_animation_frame(std::string bytes) {
    // Opens the bytes and composes frame 1 once, then returns its canvas; an error from either
    // step is passed through.
    auto animation = WebpAnimation::open(std::move(bytes));
    if (!animation) return std::unexpected(std::move(animation.error()));
    auto frame = animation->next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    return std::move(frame->pixels);
}

}  // namespace qor::app

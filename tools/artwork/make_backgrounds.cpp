// Draws sample backgrounds for a launcher's picture and video folders, so a
// demo or a fresh test realm has something to show in the picture card:
//   <picture-dir>/01-dusk-ridges.jpg, 02-moonlit-keep.jpg, 03-ember-crest.jpg
//       960 × 540, the size the launcher scales pictures to
//   <video-dir>/embers.webp
//       640 × 360, an animated WebP of embers rising over ridges at dusk,
//       48 frames of 60 ms that loop without a seam
// Everything is drawn from code in a second or two:
//   qor-make-backgrounds <picture-dir> <video-dir>

#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "app/image/encode.hpp"
#include "canvas.hpp"
#include "output_file.hpp"

namespace {

using namespace qor::artwork;

constexpr int kPictureW = 960;
constexpr int kPictureH = 540;
constexpr int kVideoW = 640;
constexpr int kVideoH = 360;
constexpr int kFrames = 48;
constexpr int kFrameMillis = 60;
constexpr float kTau = 2 * std::numbers::pi_v<float>;

// ---- Scene parts ----------------------------------------------------------------

// A vertical gradient through colour stops at fractions of the height.
struct Stop {
    float at;
    Color color;
};

void paint_sky(Canvas& cv, std::span<const Stop> stops) {
    const float h = static_cast<float>(cv.height());
    cv.paint([](Vec2) { return -1e9f; },
             [&](Vec2 p) {
                 const float t = p.y / h;
                 Color c = stops.front().color;
                 for (std::size_t i = 1; i < stops.size(); ++i) {
                     c = mix(c, stops[i].color, smoothstep(stops[i - 1].at, stops[i].at, t));
                 }
                 return Paint{c};
             });
}

// A glow around `centre` with a bright disc of `radius` in the middle.
void paint_glow(Canvas& cv, Vec2 centre, float radius, Color core, Color halo, float reach) {
    cv.add_light([=](Vec2 p) {
        const float r = length(p - centre);
        const float disc = 1 - smoothstep(radius - 1.5f, radius + 1.5f, r);
        return core * disc + halo * (0.8f * std::exp(-r / (reach * 0.25f)) + 0.3f * std::exp(-r / reach));
    });
}

// A mountain ridge across the width: noise sampled once per column, so even a
// large picture paints in a moment. Rock darkens towards the foot; `rim`
// lights the crest where the light comes from (`light_x`).
struct Ridge {
    float base, height, frequency;
    unsigned seed;
    Color body, rim;
    float light_x;
};

void paint_ridge(Canvas& cv, const Ridge& r) {
    const int w = cv.width();
    std::vector<float> crest(static_cast<std::size_t>(w) + 1);
    for (int x = 0; x <= w; ++x) {
        const float fx = static_cast<float>(x);
        const float sharp = 1 - std::abs(2 * fbm(fx * r.frequency * 2.1f, 3.5f, 4, r.seed + 7) - 1);
        crest[static_cast<std::size_t>(x)] =
            r.base - r.height * (1.6f * (fbm(fx * r.frequency, 0.5f, 5, r.seed) - 0.3f) + 0.5f * sharp * sharp);
    }
    const auto at = [&](Vec2 p) { return crest[static_cast<std::size_t>(std::clamp(static_cast<int>(p.x), 0, w))]; };
    cv.paint([&](Vec2 p) { return at(p) - p.y; },
             [&](Vec2 p) {
                 const float depth = p.y - at(p);
                 const float near_light = std::exp(-std::abs(p.x - r.light_x) / (static_cast<float>(w) * 0.35f));
                 Color c = mix(r.body, r.body * 0.55f, smoothstep(0.0f, 160.0f, depth));
                 return Paint{mix(c, r.rim, near_light * std::exp(-depth / 2.5f))};
             });
}

// Sparks drifting up, scattered by `seed`; `phase` (0 to 1) moves them along
// paths that come back to their start, so an animation of them loops.
void paint_embers(Canvas& cv, int count, unsigned seed, float phase, float brightness) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u01(0, 1);
    const float w = static_cast<float>(cv.width()), h = static_cast<float>(cv.height());
    for (int i = 0; i < count; ++i) {
        const float x0 = u01(rng) * w, y0 = u01(rng) * h;
        const float laps = 1 + std::floor(u01(rng) * 2);  // whole heights per loop
        const float sway = 4 + 10 * u01(rng), sway_phase = u01(rng);
        const float radius = 0.7f + 1.8f * u01(rng) * u01(rng);
        const float strength = brightness * (0.4f + 0.6f * u01(rng));
        const Color tint = mix(kEmber, kBrightGold, u01(rng) * 0.7f);
        const float travel = h * 1.2f;  // they leave above the top before they come back below
        const float y = h * 1.1f - std::fmod(h * 1.1f - y0 + laps * travel * phase, travel);
        const Vec2 e{x0 + sway * std::sin(kTau * (phase + sway_phase)), y};
        // Fainter high up, as if burning out.
        const float fade = smoothstep(-0.1f * h, 0.45f * h, y);
        const float reach = radius * 6 + 8;
        cv.add_light(
            [&](Vec2 p) {
                const Vec2 d = p - e;
                const float core = std::exp(-dot(d, d) / (radius * radius));
                const float halo = 0.2f * std::exp(-length(d) / (radius * 2.5f));
                const float trail = d.y > 0 ? 0.12f * std::exp(-d.x * d.x / (radius * radius)) * std::exp(-d.y / 6) : 0;
                return tint * (strength * fade * (core + halo + trail));
            },
            {e.x - reach, e.y - reach, e.x + reach, e.y + reach});
    }
}

void paint_stars(Canvas& cv, int count, unsigned seed, float lowest) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u01(0, 1);
    for (int i = 0; i < count; ++i) {
        const Vec2 s{u01(rng) * static_cast<float>(cv.width()), u01(rng) * u01(rng) * lowest};
        const float radius = 0.5f + 0.9f * u01(rng) * u01(rng);
        const float bright = 0.3f + 0.7f * u01(rng) * u01(rng);
        const Color tint = mix(kBrightGold, Color{235, 240, 255}, u01(rng));
        cv.add_light(
            [&](Vec2 p) {
                const float d = length(p - s) / radius;
                return tint * (bright * std::exp(-d * d));
            },
            {s.x - 5, s.y - 5, s.x + 5, s.y + 5});
    }
}

// A keep on a crest: a tall tower, two lower ones and a wall, with lit windows.
void paint_keep(Canvas& cv, Vec2 foot, float scale, Color body) {
    const std::array<std::array<float, 3>, 4> blocks{{{0, 9, 60}, {-18, 6, 38}, {17, 6, 46}, {-2, 24, 20}}};
    const auto shape = [&](Vec2 p) {
        float d = 1e9f;
        for (const auto& [x, half, top] : blocks) {
            d = std::min(d, sd_box(p, foot + Vec2{x, -top / 2 + 10} * scale, Vec2{half, top / 2 + 10} * scale));
            const std::array<Vec2, 3> roof{foot + Vec2{x - half - 2, -top} * scale, foot + Vec2{x, -top - 22} * scale,
                                           foot + Vec2{x + half + 2, -top} * scale};
            if (half < 20) d = std::min(d, sd_polygon(p, roof));
        }
        return d;
    };
    cv.paint(shape, [&](Vec2) { return Paint{body}; }, 1,
             {foot.x - 60 * scale, foot.y - 110 * scale, foot.x + 60 * scale, foot.y + 30 * scale});
    for (const Vec2 w : {Vec2{0, -48}, Vec2{0, -30}, Vec2{17, -32}, Vec2{-18, -24}}) {
        const Vec2 c = foot + w * scale;
        cv.paint([&](Vec2 p) { return sd_box(p, c, Vec2{0.8f, 1.6f} * scale); }, [](Vec2) { return Paint{kBrightGold}; },
                 1, {c.x - 4, c.y - 6, c.x + 4, c.y + 6});
        cv.add_light([&](Vec2 p) { return kEmber * (0.35f * std::exp(-dot(p - c, p - c) / (30 * scale * scale))); },
                     {c.x - 20, c.y - 20, c.x + 20, c.y + 20});
    }
}

// ---- The pictures ---------------------------------------------------------------

RgbaImage dusk_ridges() {
    Canvas cv(kPictureW, kPictureH);
    const Stop sky[] = {{0.0f, kNight}, {0.35f, kDarkBrown}, {0.58f, Color{120, 62, 24}}, {0.7f, Color{196, 104, 36}}};
    paint_sky(cv, sky);
    const Vec2 sun{610, 318};
    paint_glow(cv, sun, 26, Color{255, 236, 180}, Color{216, 114, 22}, 260);
    paint_ridge(cv, {330, 90, 0.004f, 11, Color{88, 54, 32}, kBrightGold, sun.x});
    paint_ridge(cv, {390, 80, 0.0035f, 22, Color{48, 32, 21}, Color{220, 150, 70}, sun.x});
    paint_ridge(cv, {470, 70, 0.003f, 33, Color{22, 16, 12}, Color{150, 80, 34}, sun.x});
    paint_embers(cv, 90, 5, 0.0f, 0.9f);
    return cv.to_rgba(1.5f, 3);
}

RgbaImage moonlit_keep() {
    Canvas cv(kPictureW, kPictureH);
    const Stop sky[] = {{0.0f, Color{6, 7, 12}}, {0.5f, Color{22, 24, 36}}, {0.8f, Color{48, 40, 44}}};
    paint_sky(cv, sky);
    paint_stars(cv, 260, 17, kPictureH * 0.6f);
    const Vec2 moon{720, 120};
    paint_glow(cv, moon, 34, Color{236, 232, 214}, Color{70, 74, 96}, 220);
    paint_ridge(cv, {380, 110, 0.003f, 44, Color{34, 34, 44}, Color{150, 150, 170}, moon.x});
    paint_keep(cv, {300, 300}, 1.6f, Color{18, 17, 22});
    paint_ridge(cv, {450, 60, 0.004f, 55, Color{14, 13, 16}, Color{90, 90, 110}, moon.x});
    return cv.to_rgba(1.5f, 4);
}

RgbaImage ember_crest() {
    Canvas cv(kPictureW, kPictureH);
    const Vec2 centre{kPictureW / 2.0f, kPictureH / 2.0f};
    cv.paint([](Vec2) { return -1e9f; },
             [&](Vec2 p) {
                 const float r = length(p - centre) / kPictureH;
                 return Paint{mix(Color{58, 30, 14}, kNight, smoothstep(0.0f, 0.9f, r))};
             });
    // Rays, then the crest: three gold rings and a four-point star.
    cv.add_light([&](Vec2 p) {
        const Vec2 d = p - centre;
        const float rays = 0.5f + 0.5f * std::cos(12 * std::atan2(d.y, d.x));
        return kEmber * (0.25f * rays * std::exp(-length(d) / 260));
    });
    for (const auto& [radius, half] : {std::array<float, 2>{190, 7}, {160, 2.5f}, {120, 4}}) {
        cv.paint([&](Vec2 p) { return sd_ring(p, centre, radius, half + 2); }, [](Vec2) { return Paint{kDarkBrown}; });
        cv.paint([&](Vec2 p) { return sd_ring(p, centre, radius, half); },
                 [&](Vec2 p) {
                     const float lit = clamp01(0.55f - 0.45f * dot(normalize(p - centre), Vec2{0.6f, 0.8f}));
                     return Paint{mix(kBronze, kBrightGold, lit)};
                 });
    }
    std::array<Vec2, 8> star;
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * kTau / 8 - kTau / 4;
        const float r = i % 2 == 0 ? 95.0f : 24.0f;
        star[static_cast<std::size_t>(i)] = centre + Vec2{std::cos(a) * r, std::sin(a) * r};
    }
    cv.paint([&](Vec2 p) { return sd_polygon(p, star); },
             [&](Vec2 p) { return Paint{mix(Color{255, 246, 214}, kEmber, smoothstep(0.0f, 95.0f, length(p - centre)))}; },
             1, bounds_of(star, 4));
    paint_embers(cv, 70, 9, 0.3f, 0.8f);
    return cv.to_rgba(1.5f, 5);
}

// ---- The animation --------------------------------------------------------------

// The still part of every frame: dusk, a sun and two ridges.
Canvas video_backdrop() {
    Canvas cv(kVideoW, kVideoH);
    const Stop sky[] = {{0.0f, kNight}, {0.4f, kDarkBrown}, {0.75f, Color{150, 74, 26}}};
    paint_sky(cv, sky);
    paint_glow(cv, {420, 236}, 18, Color{255, 236, 180}, Color{216, 114, 22}, 170);
    paint_ridge(cv, {250, 60, 0.006f, 66, Color{70, 44, 28}, kBrightGold, 420});
    paint_ridge(cv, {320, 50, 0.005f, 77, Color{20, 15, 11}, Color{150, 80, 34}, 420});
    return cv;
}

RgbaImage video_frame(const Canvas& backdrop, int index) {
    Canvas cv = backdrop;
    const float phase = static_cast<float>(index) / kFrames;
    paint_embers(cv, 70, 21, phase, 1.0f);
    // The same grain on every frame: only what moves differs between frames.
    return cv.to_rgba(1.0f, 1);
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

std::expected<std::vector<std::uint8_t>, std::string> encode_animation() {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return std::unexpected("libwebp: version mismatch");
    options.anim_params.loop_count = 0;  // forever
    // Only the sparks move: each frame after the first is a few small
    // rectangles, kept lossless where that is smaller, so the smooth sky
    // around them does not turn blocky.
    options.allow_mixed = 1;
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(WebPAnimEncoderNew(kVideoW, kVideoH, &options));
    if (!encoder) return std::unexpected("libwebp: cannot create the animation encoder");
    WebPConfig config;
    if (!WebPConfigInit(&config)) return std::unexpected("libwebp: version mismatch");
    config.quality = 80;
    config.method = 4;

    const Canvas backdrop = video_backdrop();
    int timestamp = 0;
    for (int i = 0; i < kFrames; ++i, timestamp += kFrameMillis) {
        const RgbaImage frame = video_frame(backdrop, i);
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) return std::unexpected("libwebp: version mismatch");
        picture.width = frame.width;
        picture.height = frame.height;
        picture.use_argb = 1;
        const bool added = WebPPictureImportRGBA(&picture, frame.pixels.data(), frame.width * 4) &&
                           WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added) return std::unexpected("libwebp: frame " + std::to_string(i) + ": " + WebPAnimEncoderGetError(encoder.get()));
    }
    // The closing timestamp sets the last frame's duration.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) {
        return std::unexpected(std::string("libwebp: ") + WebPAnimEncoderGetError(encoder.get()));
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder.get(), &data)) {
        return std::unexpected(std::string("libwebp: ") + WebPAnimEncoderGetError(encoder.get()));
    }
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <picture-dir> <video-dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path pictures = argv[1], videos = argv[2];
    std::error_code ec;
    for (const auto& dir : {pictures, videos}) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "cannot create %s: %s\n", dir.string().c_str(), ec.message().c_str());
            return 1;
        }
    }

    bool ok = write_output_file(pictures / "01-dusk-ridges.jpg", qor::image::encode_jpeg(dusk_ridges(), 88));
    ok = write_output_file(pictures / "02-moonlit-keep.jpg", qor::image::encode_jpeg(moonlit_keep(), 88)) && ok;
    ok = write_output_file(pictures / "03-ember-crest.jpg", qor::image::encode_jpeg(ember_crest(), 88)) && ok;
    auto animation = encode_animation();
    if (!animation) {
        std::fprintf(stderr, "embers.webp: %s\n", animation.error().c_str());
        return 1;
    }
    ok = write_output_file(videos / "embers.webp", *animation) && ok;
    return ok ? 0 : 1;
}

/*
 * A small drawing kit for building images from vector shapes, with four stages. Shapes are given
 * as signed distance functions and painted in call order onto a canvas. The canvas starts fully
 * transparent and keeps one row-major buffer of premultiplied RGBA floats, so later paint covers
 * earlier paint. add_light adds colour weighted by the alpha already present, and filter recolours
 * every covered pixel. to_rgba turns the result into 8-bit straight-alpha pixels; the shape
 * helpers and hash-based value noise supply the distances and textures the shade callbacks use.
 */
#pragma once

// The drawing kit of the artwork tools: small vector and colour maths, a
// canvas of premultiplied float pixels painted with distance fields, and
// value noise. Everything the launcher ships is drawn with it, so any file
// can be remade at any time.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "app/image/rgba_image.hpp"

namespace qor::artwork {

using qor::image::RgbaImage;

// ---- Small vector and colour maths --------------------------------------------

struct Vec2 {
    float x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }
// A zero-length input, such as the pixel exactly at a centre, yields a zero vector instead of
// dividing by zero.
inline Vec2 normalize(Vec2 a) {
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : Vec2{0, 0};
}
inline Vec2 perpendicular(Vec2 a) { return {-a.y, a.x}; }

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Hermite ramp 3t²−2t³ on the clamped position of x between the edges; with edges 0 and 1, x =
// 0.25 gives 0.156.
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// sRGB channel values, 0–255.
struct Color {
    float r = 0, g = 0, b = 0;
};
inline Color operator+(Color a, Color b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Color operator*(Color a, float s) { return {a.r * s, a.g * s, a.b * s}; }
inline Color mix(Color a, Color b, float t) { return a * (1 - t) + b * t; }

// The launcher's palette.
constexpr Color kDarkBrown{24, 18, 13};
constexpr Color kBronze{98, 76, 44};
constexpr Color kGold{212, 164, 74};
constexpr Color kBrightGold{246, 214, 132};
constexpr Color kEmber{216, 114, 22};
constexpr Color kNight{9, 7, 6};

struct Paint {
    Color color;
    // Multiplies the edge coverage in paint, so 0.55 over a fully covered pixel blends at 0.55.
    float alpha = 1;
};

// ---- Canvas: premultiplied float pixels, shapes given as distance fields ----------

struct Bounds {
    // The infinite defaults make pixel_range clamp to the whole canvas.
    float x0 = -std::numeric_limits<float>::infinity(), y0 = -std::numeric_limits<float>::infinity();
    float x1 = std::numeric_limits<float>::infinity(), y1 = std::numeric_limits<float>::infinity();
};

class Canvas {
public:
    // User coordinates are pixel coordinates moved by `origin` and divided by
    // `unit`, so a drawing can be made once and rendered at any size.
    Canvas(int width, int height, Vec2 origin = {0, 0}, float unit = 1)
        : width_(width), height_(height), origin_(origin), unit_(unit),
          pixels_(static_cast<std::size_t>(width) * height * 4, 0.0f) {}

    int width() const { return width_; }
    int height() const { return height_; }
    float unit() const { return unit_; }

    // Paints the region where sdf(p) < 0 (distances in user units). `soft` is
    // the edge ramp in pixels: 1 anti-aliases, more blurs (for shadows).
    template <class Sdf, class Shade>
    void paint(Sdf&& sdf, Shade&& shade, float soft = 1, Bounds b = {}) {
        int px0, py0, px1, py1;
        // Only pixels inside the bounds, widened by the edge ramp, are visited; the shape outside
        // them is never drawn.
        pixel_range(b, soft, px0, py0, px1, py1);
        for (int y = py0; y < py1; ++y) {
            for (int x = px0; x < px1; ++x) {
                const Vec2 p = to_user(x, y);
                // Converts the user-unit distance to pixels, so `soft` stays measured in pixels at
                // any scale.
                const float d = sdf(p) * unit_;
                // The edge itself gets half coverage. With soft 1, d = −0.5 px gives 1 and d =
                // +0.5 px gives 0; soft 4 spreads the same ramp over 4 px.
                const float coverage = clamp01(0.5f - d / soft);
                // Skips the shade call for pixels wholly outside the shape.
                if (coverage <= 0) continue;
                const Paint s = shade(p);
                blend(x, y, s.color, coverage * s.alpha);
            }
        }
    }

    // Adds light on top of what is there (glows, embers).
    template <class Light>
    void add_light(Light&& light, Bounds b = {}) {
        int px0, py0, px1, py1;
        pixel_range(b, 0, px0, py0, px1, py1);
        for (int y = py0; y < py1; ++y) {
            for (int x = px0; x < px1; ++x) {
                const Color c = light(to_user(x, y));
                float* px = at(x, y);
                // Scaling by alpha adds the light in premultiplied form, so transparent pixels
                // stay unchanged and straight colour rises by exactly c.
                px[0] += c.r * px[3];
                px[1] += c.g * px[3];
                px[2] += c.b * px[3];
            }
        }
    }

    // Rewrites every pixel's colour from its position and current colour.
    template <class Filter>
    void filter(Filter&& f) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                float* px = at(x, y);
                // Transparent pixels are left alone, which also avoids dividing by zero alpha
                // below.
                if (px[3] <= 0) continue;
                const Color now{px[0] / px[3], px[1] / px[3], px[2] / px[3]};
                const Color next = f(to_user(x, y), now);
                px[0] = next.r * px[3], px[1] = next.g * px[3], px[2] = next.b * px[3];
            }
        }
    }

    // `grain` adds that much random noise per channel to hide banding.
    RgbaImage to_rgba(float grain = 0, unsigned seed = 1) const {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        RgbaImage out{width_, height_, std::vector<std::uint8_t>(pixels_.size())};
        for (std::size_t i = 0; i < pixels_.size(); i += 4) {
            const float a = pixels_[i + 3];
            for (int c = 0; c < 3; ++c) {
                // Un-premultiplies; alpha zero gives black.
                const float v = a > 0 ? pixels_[i + c] / a : 0;
                // Noise lies in [−0.5, 0.5), so grain 2 shifts a channel by up to one level before
                // rounding and clamping to 0–255.
                out.pixels[i + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v + grain * noise(rng)), 0L, 255L));
            }
            out.pixels[i + 3] = static_cast<std::uint8_t>(std::lround(clamp01(a) * 255));
        }
        return out;
    }

private:
    Vec2 to_user(int x, int y) const {
        // Samples pixel centres. With origin 8 and unit 8, pixel 0 maps to (0.5 − 8) / 8 =
        // −0.9375.
        return {(static_cast<float>(x) + 0.5f - origin_.x) / unit_, (static_cast<float>(y) + 0.5f - origin_.y) / unit_};
    }
    // No range check; callers keep x in [0, width) and y in [0, height).
    float* at(int x, int y) { return pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4; }

    void pixel_range(const Bounds& b, float soft, int& x0, int& y0, int& x1, int& y1) const {
        // Maps a user coordinate to a pixel index clamped to [0, limit], so infinite bounds cover
        // the full axis.
        const auto to_px = [&](float v, float origin, int limit) {
            const float p = v * unit_ + origin;
            if (p < 0) return 0;
            if (p > static_cast<float>(limit)) return limit;
            return static_cast<int>(p);
        };
        // Adds soft + 2 pixels, expressed in user units, so the soft ramp outside a shape's edge
        // is still visited.
        const float pad = soft / unit_ + 2 / unit_;
        x0 = to_px(b.x0 - pad, origin_.x, width_);
        y0 = to_px(b.y0 - pad, origin_.y, height_);
        // The +1 takes in the pixel holding the truncated end, and min keeps the exclusive end
        // within the canvas.
        x1 = std::min(width_, to_px(b.x1 + pad, origin_.x, width_) + 1);
        y1 = std::min(height_, to_px(b.y1 + pad, origin_.y, height_) + 1);
    }

    void blend(int x, int y, Color c, float a) {
        // Source-over in premultiplied space: the new colour weighted by a, the old pixel by 1 −
        // a. Painting a = 0.5 over an opaque pixel keeps alpha at 1.
        if (a <= 0) return;
        float* px = at(x, y);
        px[0] = c.r * a + px[0] * (1 - a);
        px[1] = c.g * a + px[1] * (1 - a);
        px[2] = c.b * a + px[2] * (1 - a);
        px[3] = a + px[3] * (1 - a);
    }

    int width_, height_;
    Vec2 origin_;
    float unit_;
    std::vector<float> pixels_;
};

// ---- Distance fields ---------------------------------------------------------------

inline float sd_circle(Vec2 p, Vec2 c, float r) { return length(p - c) - r; }

// Negative within half_width of the circle of radius r, giving a band of width 2·half_width.
inline float sd_ring(Vec2 p, Vec2 c, float r, float half_width) { return std::abs(length(p - c) - r) - half_width; }

inline float sd_box(Vec2 p, Vec2 c, Vec2 half) {
    // q is how far p lies beyond the box on each axis; outside, the positive parts give the
    // Euclidean distance, and inside, the larger negative part gives the distance to the nearest
    // side.
    const Vec2 q{std::abs(p.x - c.x) - half.x, std::abs(p.y - c.y) - half.y};
    const Vec2 outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    return length(outside) + std::min(std::max(q.x, q.y), 0.0f);
}

// Signed distance to a simple polygon (winding-number sign).
inline float sd_polygon(Vec2 p, std::span<const Vec2> v) {
    // v must be non-empty; the squared distance to the first vertex is only a starting bound.
    float d = dot(p - v[0], p - v[0]);
    float s = 1;
    // j trails i, starting at the last vertex, so the closing edge from last to first is included.
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
        const Vec2 e = v[j] - v[i];
        const Vec2 w = p - v[i];
        // Closest point on edge j→i, found by clamping the projection to the segment.
        const Vec2 b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
        d = std::min(d, dot(b, b));
        // Each upward or downward edge crossing on the correct side flips the sign, so points with
        // odd winding come out negative (inside).
        const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

inline Bounds bounds_of(std::span<const Vec2> v, float pad = 0) {
    // Reads v[0], so v must be non-empty; pad widens every side.
    Bounds b{v[0].x, v[0].y, v[0].x, v[0].y};
    for (const Vec2& p : v) {
        b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
    }
    return {b.x0 - pad, b.y0 - pad, b.x1 + pad, b.y1 + pad};
}

// ---- Noise ----------------------------------------------------------------------------

inline float hash(int x, int y, unsigned seed) {
    // Unsigned arithmetic wraps modulo 2^32, so negative coordinates hash without overflow.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeps the low 24 bits and scales them into [0, 1].
    return static_cast<float>(h & 0xffffff) / static_cast<float>(0xffffff);
}

inline float value_noise(float x, float y, unsigned seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = x - fx, ty = y - fy;
    // Smoothstep weights make the interpolation flat at lattice points, hiding the grid.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = hash(ix, iy, seed), b = hash(ix + 1, iy, seed);
    const float c = hash(ix, iy + 1, seed), d = hash(ix + 1, iy + 1, seed);
    // Blends the bottom and top edges by sx, then the two results by sy.
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Octave i has amplitude 0.5^(i+1) and a seed offset by 101·i. Dividing by the amplitude sum keeps
// the result in [0, 1]; for three octaves the divisor is 0.875.
inline float fbm(float x, float y, int octaves, unsigned seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * value_noise(x, y, seed + static_cast<unsigned>(i) * 101u);
        norm += amp;
        // Frequency grows by 2.03 rather than 2, and the offsets shift each octave, so the
        // lattices of successive octaves do not line up.
        x = x * 2.03f + 17.1f, y = y * 2.03f + 5.3f;
        amp *= 0.5f;
    }
    return sum / norm;
}

}  // namespace qor::artwork

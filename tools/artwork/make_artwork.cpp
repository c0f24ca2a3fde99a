// Draws the launcher's built-in artwork and writes it into the assets folder:
//   QOR.ico     the window icon (16, 32 and 48 px DIB entries, 256 px PNG)
//   poster.jpg  the default background, 1920 × 1080
// Everything is drawn from code so the files can be remade at any time:
//   qor-make-artwork <assets-dir> [preview-dir]
// A preview folder receives PNG copies of the icon sizes for a quick look.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/image/encode.hpp"
#include "app/image/rgba_image.hpp"
#include "canvas.hpp"
#include "output_file.hpp"

namespace {

using namespace qor::artwork;

// ---- Brushed-gold shading ------------------------------------------------------------

// Maps a light level to the palette's metal ramp, dark bronze to pale highlight.
Color gold_ramp(float t) {
    t = clamp01(t);
    constexpr Color kDeep{58, 40, 20};
    constexpr Color kPale{255, 244, 206};
    if (t < 0.3f) return mix(kDeep, kBronze, t / 0.3f);
    if (t < 0.62f) return mix(kBronze, kGold, (t - 0.3f) / 0.32f);
    if (t < 0.88f) return mix(kGold, kBrightGold, (t - 0.62f) / 0.26f);
    return mix(kBrightGold, kPale, (t - 0.88f) / 0.12f);
}

// Light on a rounded bar: `across` is the outward direction over the bar and
// `s` runs from -1 to 1 across it. Light comes from the upper left.
float tube_light(Vec2 across, float s) {
    s = std::clamp(s, -1.0f, 1.0f);
    const float nx = across.x * s, ny = across.y * s, nz = std::sqrt(1 - s * s);
    const float lx = -0.42f, ly = -0.62f, lz = 0.66f;
    const float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
    // Half vector between the light and the viewer (0, 0, 1).
    const float hl = std::sqrt(lx * lx + ly * ly + (lz + 1) * (lz + 1));
    const float specular = std::pow(std::max(0.0f, (nx * lx + ny * ly + nz * (lz + 1)) / hl), 28.0f);
    return 0.12f + 0.72f * diffuse + 0.35f * specular;
}

// ---- The emblem -------------------------------------------------------------------------

// Level of detail: small sizes get thicker strokes and fewer ornaments so
// they stay readable.
struct EmblemStyle {
    float rim_outer;
    float rim_inner;
    float q_radius;
    float q_half_width;
    bool shadow;
    bool ornaments;
    bool star;
    float contrast;  // how much the metal's shading varies; low keeps tiny sizes clean
};

EmblemStyle style_for(int size) {
    if (size <= 16) return {1.0f, 0.86f, 0.42f, 0.16f, false, false, false, 0.45f};
    if (size <= 32) return {0.98f, 0.78f, 0.41f, 0.12f, false, false, true, 0.8f};
    if (size <= 48) return {0.96f, 0.79f, 0.41f, 0.10f, true, true, true, 1.0f};
    return {0.95f, 0.80f, 0.41f, 0.085f, true, true, true, 1.0f};
}

// A gold-rimmed disc carrying a "Q" whose tail is a blade, with a four-point
// star at its heart. Drawn in units where the disc spans -1..1.
RgbaImage draw_emblem(int size) {
    const EmblemStyle st = style_for(size);
    Canvas cv(size, size, {size / 2.0f, size / 2.0f}, size / 2.0f);
    const float px = 1 / cv.unit();  // one pixel in user units
    const float outline = size <= 16 ? 0.7f * px : std::max(0.018f, 1.1f * px);
    const auto metal = [&](float light) { return gold_ramp(0.7f + (light - 0.7f) * st.contrast); };
    const Vec2 centre{0, 0};

    if (st.shadow) {
        cv.paint([&](Vec2 p) { return sd_circle(p, {0, 0.03f}, st.rim_outer - 0.01f); },
                 [](Vec2) { return Paint{{0, 0, 0}, 0.55f}; }, 0.06f * cv.unit());
    }

    // Rim: dark edge, then a rounded gold band with an engraved groove.
    cv.paint([&](Vec2 p) { return sd_circle(p, centre, st.rim_outer); }, [](Vec2) { return Paint{kDarkBrown}; });
    const float band_outer = st.rim_outer - outline;
    const float band_mid = (band_outer + st.rim_inner) / 2;
    const float band_half = (band_outer - st.rim_inner) / 2;
    cv.paint([&](Vec2 p) { return sd_circle(p, centre, band_outer); },
             [&](Vec2 p) {
                 const float r = length(p);
                 const Vec2 dir = normalize(p);
                 return Paint{metal(tube_light(dir, (r - band_mid) / band_half) * 0.9f + 0.05f)};
             });
    if (st.ornaments) {
        cv.paint([&](Vec2 p) { return sd_ring(p, centre, band_mid, std::max(0.006f, 0.45f * px)); },
                 [](Vec2) { return Paint{kDarkBrown, 0.55f}; });
        // Eight studs set into the groove.
        for (int i = 0; i < 8; ++i) {
            const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 4 + std::numbers::pi_v<float> / 8;
            const Vec2 c{std::cos(a) * band_mid, std::sin(a) * band_mid};
            const Vec2 t{-std::sin(a), std::cos(a)};
            const Vec2 n{std::cos(a), std::sin(a)};
            const float along = band_half * 0.95f, cross = band_half * 0.55f;
            const std::array<Vec2, 4> stud{c + t * along, c + n * cross, c - t * along, c - n * cross};
            cv.paint([&](Vec2 p) { return sd_polygon(p, stud); }, [](Vec2) { return Paint{kDarkBrown}; }, 1,
                     bounds_of(stud, 0.02f));
            const std::array<Vec2, 4> gem{c + t * (along * 0.55f), c + n * (cross * 0.5f), c - t * (along * 0.55f),
                                          c - n * (cross * 0.5f)};
            cv.paint([&](Vec2 p) { return sd_polygon(p, gem); },
                     [&](Vec2 p) { return Paint{mix(kEmber, kBrightGold, clamp01(0.5f - dot(p - c, n) * 12))}; }, 1,
                     bounds_of(gem, 0.02f));
        }
    }

    // Field: dark, warmed by an ember glow in the middle.
    cv.paint([&](Vec2 p) { return sd_circle(p, centre, st.rim_inner); }, [](Vec2) { return Paint{kDarkBrown}; });
    const float field = st.rim_inner - outline;
    cv.paint([&](Vec2 p) { return sd_circle(p, centre, field); },
             [&](Vec2 p) {
                 const float d = length(p - Vec2{0, 0.08f}) / field;
                 Color c = mix(Color{64, 40, 22}, Color{16, 11, 8}, smoothstep(0.0f, 1.0f, d));
                 const float glow = std::exp(-d * d * 5.0f);
                 return Paint{mix(c, kEmber, 0.45f * glow)};
             });
    if (st.ornaments) {
        // Faint inner ring of engraving.
        cv.paint([&](Vec2 p) { return sd_ring(p, centre, field - 0.055f, std::max(0.005f, 0.4f * px)); },
                 [](Vec2) { return Paint{kBronze, 0.45f}; });
    }

    // The "Q": a rounded gold ring...
    const Vec2 qc{-0.03f, -0.05f};
    const float qr = st.q_radius, qw = st.q_half_width;
    if (st.shadow) {
        cv.paint([&](Vec2 p) { return sd_ring(p, qc + Vec2{0.015f, 0.04f}, qr, qw); },
                 [](Vec2) { return Paint{{0, 0, 0}, 0.6f}; }, 0.05f * cv.unit());
    }
    cv.paint([&](Vec2 p) { return sd_ring(p, qc, qr, qw + outline); }, [](Vec2) { return Paint{kDarkBrown}; });
    cv.paint([&](Vec2 p) { return sd_ring(p, qc, qr, qw); },
             [&](Vec2 p) {
                 const Vec2 d = p - qc;
                 return Paint{metal(tube_light(normalize(d), (length(d) - qr) / qw))};
             });

    // ...and a blade for its tail, cutting across the ring's lower right.
    const Vec2 base = qc + Vec2{0.10f, 0.13f};
    const Vec2 tip{0.70f, 0.71f};
    const Vec2 axis = normalize(tip - base);
    const Vec2 side = perpendicular(axis);
    const float blade_w = std::max(qw * 1.25f, 0.11f);
    const std::array<Vec2, 5> blade{base - axis * 0.04f, base + axis * 0.20f + side * blade_w, tip,
                                    base + axis * 0.20f - side * blade_w, base - axis * 0.04f};
    const std::array<Vec2, 4> blade_shape{blade[0], blade[1], blade[2], blade[3]};
    cv.paint([&](Vec2 p) { return sd_polygon(p, blade_shape) - outline; }, [](Vec2) { return Paint{kDarkBrown}; }, 1,
             bounds_of(blade_shape, outline + 0.02f));
    cv.paint([&](Vec2 p) { return sd_polygon(p, blade_shape); },
             [&](Vec2 p) {
                 // Two facets either side of the ridge line catch the light differently.
                 const float s = dot(p - base, side);
                 const float t = dot(p - base, axis) / length(tip - base);
                 const float lit = s < 0 ? 0.86f - 0.25f * t : 0.50f - 0.22f * t;
                 return Paint{metal(lit)};
             },
             1, bounds_of(blade_shape, 0.02f));
    if (st.ornaments) {
        // Crossguard where the blade leaves the ring.
        const Vec2 g = base + axis * 0.20f;
        const std::array<Vec2, 4> guard{g + side * (blade_w * 1.9f) - axis * 0.025f,
                                        g + side * (blade_w * 1.9f) + axis * 0.025f,
                                        g - side * (blade_w * 1.9f) + axis * 0.025f,
                                        g - side * (blade_w * 1.9f) - axis * 0.025f};
        cv.paint([&](Vec2 p) { return sd_polygon(p, guard) - outline * 0.8f; }, [](Vec2) { return Paint{kDarkBrown}; },
                 1, bounds_of(guard, 0.05f));
        cv.paint([&](Vec2 p) { return sd_polygon(p, guard); },
                 [&](Vec2 p) { return Paint{gold_ramp(tube_light(axis, dot(p - g, axis) / 0.025f))}; }, 1,
                 bounds_of(guard, 0.05f));
    }

    // A four-point star glowing at the heart of the ring.
    if (st.star) {
        const float outer = size <= 32 ? 0.22f : 0.19f, inner = size <= 32 ? 0.075f : 0.05f;
        std::array<Vec2, 8> star;
        for (int i = 0; i < 8; ++i) {
            const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 4 - std::numbers::pi_v<float> / 2;
            const float r = i % 2 == 0 ? outer : inner;
            star[i] = qc + Vec2{std::cos(a) * r, std::sin(a) * r};
        }
        cv.add_light(
            [&](Vec2 p) {
                const float d = length(p - qc);
                return kEmber * (0.55f * std::exp(-d * d * 30.0f));
            },
            {qc.x - qr, qc.y - qr, qc.x + qr, qc.y + qr});
        cv.paint([&](Vec2 p) { return sd_polygon(p, star); },
                 [&](Vec2 p) {
                     const float d = length(p - qc) / outer;
                     return Paint{mix(Color{255, 246, 214}, kEmber, smoothstep(0.05f, 0.9f, d))};
                 },
                 1, bounds_of(star, 0.02f));
    }
    return cv.to_rgba();
}

// ---- The icon file ------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A classic icon image: BITMAPINFOHEADER with the height doubled for the
// mask, BGRA rows bottom-up, then the 1-bit AND mask (set = transparent).
std::vector<std::uint8_t> dib_entry(const RgbaImage& img) {
    const int w = img.width, h = img.height;
    const std::size_t mask_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(h * 2));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // BI_RGB
    put32(out, static_cast<std::uint32_t>(static_cast<std::size_t>(w) * h * 4 + mask_stride * h));
    put32(out, 0), put32(out, 0), put32(out, 0), put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(mask_stride, 0);
        for (int x = 0; x < w; ++x) {
            if (img.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3] < 128)
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> icon_file(const std::vector<RgbaImage>& images) {
    std::vector<std::vector<std::uint8_t>> blobs;
    for (const RgbaImage& img : images) {
        // Large entries are stored as PNG, as Windows' own tools do.
        blobs.push_back(img.width >= 256 ? qor::image::encode_png(img) : dib_entry(img));
    }
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // icon, not cursor
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(images[i].width >= 256 ? 0 : images[i].width));
        out.push_back(static_cast<std::uint8_t>(images[i].height >= 256 ? 0 : images[i].height));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(blobs[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(blobs[i].size());
    }
    for (const auto& blob : blobs) out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

// ---- The poster ---------------------------------------------------------------------------

constexpr int kPosterW = 1920;
constexpr int kPosterH = 1080;
const Vec2 kSun{1235, 528};

// How much of the sun's warmth reaches a column of the picture.
float sun_nearness(float x) {
    const float d = (x - kSun.x) / 620.0f;
    return std::exp(-d * d);
}

struct Range {
    float base;       // mean ridge line, in pixels from the top
    float height;     // how far peaks rise above it
    float frequency;  // ridges per pixel
    unsigned seed;
    std::vector<std::array<float, 3>> peaks;  // x, height, width: shaped summits
};

float ridge_y(const Range& r, float x) {
    // Broad massifs, sharp ridged peaks on top, then fine crags.
    const float n = fbm(x * r.frequency, 0.5f, 5, r.seed);
    const float sharp = 1 - std::abs(2 * fbm(x * r.frequency * 2.3f, 3.5f, 4, r.seed + 7) - 1);
    const float crag = fbm(x * r.frequency * 14.0f, 7.5f, 3, r.seed + 13) - 0.5f;
    float y = r.base - r.height * (0.5f * n + 0.5f * sharp * sharp * sharp + 0.10f * crag);
    for (const auto& [px, ph, pw] : r.peaks) {
        const float t = std::abs(x - px) / pw;
        y -= ph * std::max(0.0f, 1 - t) * std::max(0.0f, 1 - t) * (1 + 0.15f * std::sin(x * 0.05f));
    }
    return y;
}

struct Layer {
    Range range;
    Color body;
    Color far_tint;     // colour the haze pulls towards near the sun
    float rim_light;    // strength of the sun's line along the ridge
    float haze;         // how much the foot of the layer fades into mist
    float haze_depth;   // over how many pixels below the ridge
};

void draw_sky(Canvas& cv) {
    cv.paint([](Vec2) { return -1e9f; },
             [](Vec2 p) {
                 const float t = p.y / kPosterH;
                 Color c = mix(kNight, kDarkBrown, smoothstep(0.0f, 0.38f, t));
                 c = mix(c, Color{72, 44, 24}, smoothstep(0.30f, 0.56f, t));
                 c = mix(c, Color{150, 78, 28}, smoothstep(0.46f, 0.62f, t) * (0.35f + 0.65f * sun_nearness(p.x)));
                 // Slow, high cloud banks.
                 const float cloud = fbm(p.x * 0.0016f, p.y * 0.0095f, 6, 11);
                 const float band = smoothstep(0.12f, 0.32f, t) * (1 - smoothstep(0.50f, 0.60f, t));
                 const float amount = smoothstep(0.50f, 0.78f, cloud) * band;
                 const Color cloud_col = mix(Color{20, 14, 10}, Color{150, 86, 36}, 0.7f * sun_nearness(p.x) * t * 1.6f);
                 c = mix(c, cloud_col, 0.75f * amount);
                 return Paint{c};
             });

    // Stars, fading where the glow takes over.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(0, kPosterW), uy(0, kPosterH * 0.5f), u01(0, 1);
    for (int i = 0; i < 420; ++i) {
        const Vec2 s{ux(rng), uy(rng) * uy(rng) / (kPosterH * 0.5f)};
        const float sun_d = length(s - kSun) / 900.0f;
        const float bright = (0.25f + 0.75f * u01(rng) * u01(rng)) * smoothstep(0.25f, 0.9f, sun_d) *
                             (1 - smoothstep(0.25f, 0.5f, s.y / kPosterH));
        const float radius = 0.6f + 1.1f * u01(rng) * u01(rng);
        const Color tint = mix(kBrightGold, Color{255, 250, 235}, u01(rng));
        cv.add_light(
            [&](Vec2 p) {
                const float d = length(p - s) / radius;
                return tint * (bright * std::exp(-d * d));
            },
            {s.x - 6, s.y - 6, s.x + 6, s.y + 6});
    }

    // The low sun and its halo, with faint rays.
    cv.add_light([](Vec2 p) {
        const Vec2 d = p - kSun;
        const float r = length(d);
        const float angle = std::atan2(d.y, d.x);
        const float rays = 0.75f + 0.25f * fbm(angle * 5.0f + 40, 0.3f, 3, 5);
        const float core = 1 - smoothstep(40, 52, r);
        const float halo = 0.85f * std::exp(-r / 70.0f) + 0.42f * std::exp(-r / 230.0f) * rays +
                           0.16f * std::exp(-r / 650.0f);
        return Color{255, 236, 180} * (core * 0.9f) + mix(kEmber, kBrightGold, std::exp(-r / 120.0f)) * halo;
    });
}

void draw_layer(Canvas& cv, const Layer& layer) {
    std::vector<float> ridge(kPosterW + 1), slope(kPosterW + 1);
    for (int x = 0; x <= kPosterW; ++x) ridge[x] = ridge_y(layer.range, static_cast<float>(x) + 0.5f);
    for (int x = 0; x <= kPosterW; ++x) slope[x] = ridge[std::min(x + 1, kPosterW)] - ridge[std::max(x - 1, 0)];
    float top = kPosterH;
    for (float y : ridge) top = std::min(top, y);
    // Mist is measured from a smoothed crest line; following every crag would
    // streak it vertically.
    std::vector<float> crest(kPosterW + 1);
    constexpr int kSmooth = 80;
    for (int x = 0; x <= kPosterW; ++x) {
        float sum = 0;
        int n = 0;
        for (int k = std::max(0, x - kSmooth); k <= std::min(kPosterW, x + kSmooth); ++k, ++n) sum += ridge[k];
        crest[x] = sum / static_cast<float>(n);
    }

    const auto column = [](Vec2 p) { return std::clamp(static_cast<int>(p.x), 0, kPosterW); };
    cv.paint(
        [&](Vec2 p) {
            // Vertical distance, corrected by the slope so steep flanks stay smooth.
            const int i = column(p);
            const float s = slope[i] / 2;
            return (ridge[i] - p.y) / std::sqrt(1 + s * s);
        },
        [&](Vec2 p) {
            const int i = column(p);
            const float depth = p.y - ridge[i];
            const float warm = sun_nearness(p.x);
            // Rock texture, then mist gathering towards the foot.
            const float rock = fbm(p.x * 0.012f, p.y * 0.03f, 4, layer.range.seed + 3);
            Color c = layer.body * (0.86f + 0.28f * rock);
            const Color mist = mix(layer.far_tint * 0.8f, layer.far_tint, warm);
            c = mix(c, mist,
                    layer.haze * smoothstep(-20.0f, layer.haze_depth, p.y - crest[i]) * (0.6f + 0.4f * warm));
            // Sun catching the crest, more on faces turned towards it.
            const float facing = std::clamp((p.x < kSun.x ? -slope[i] : slope[i]) * 0.5f + 0.5f, 0.2f, 1.0f);
            const float s = slope[i] / 2;
            const float across = depth / std::sqrt(1 + s * s);
            const float rim = layer.rim_light * warm * facing * std::exp(-across / 2.2f);
            c = mix(c, kBrightGold, clamp01(rim));
            return Paint{c};
        },
        1, {0, top - 2, kPosterW, kPosterH});
}

// A tower-crowned keep standing on a crest; windows lit from within.
void draw_castle(Canvas& cv, Vec2 foot, Color body) {
    struct Block {
        float x, half_width, top;  // relative to the foot; every block reaches below it
        float roof;                // height of the pointed roof, 0 for a flat top
    };
    const Block blocks[] = {
        {0, 17, -112, 50},    // keep
        {-34, 10, -72, 30},   // west tower
        {30, 11, -86, 36},    // east tower
        {-10, 42, -40, 0},    // curtain wall
        {60, 8, -46, 20},     // gate tower
        {46, 17, -26, 0},     // outer wall
    };
    const float bottom = 60;
    const auto shape = [&](Vec2 p) {
        float d = 1e9f;
        for (const Block& b : blocks) {
            const Vec2 centre = foot + Vec2{b.x, (b.top + bottom) / 2};
            d = std::min(d, sd_box(p, centre, {b.half_width, (bottom - b.top) / 2}));
            if (b.roof > 0) {
                const float top = foot.y + b.top;
                const float x = foot.x + b.x;
                const std::array<Vec2, 3> roof{Vec2{x - b.half_width - 3, top + 1}, Vec2{x, top - b.roof},
                                               Vec2{x + b.half_width + 3, top + 1}};
                d = std::min(d, sd_polygon(p, roof));
            }
        }
        // Battlements along the curtain wall.
        for (int i = 0; i < 7; ++i) d = std::min(d, sd_box(p, foot + Vec2{-48.0f + i * 12.0f, -43}, {3, 4}));
        return d;
    };
    const Bounds area{foot.x - 70, foot.y - 180, foot.x + 90, foot.y + bottom};
    // A thin rim of sunlight on the side facing the sun.
    cv.paint([&](Vec2 p) { return shape(p); }, [&](Vec2) { return Paint{mix(body, kEmber, 0.5f)}; }, 1, area);
    cv.paint([&](Vec2 p) { return shape(p + Vec2{1.4f, 0}); }, [&](Vec2) { return Paint{body}; }, 1, area);

    const Vec2 windows[] = {foot + Vec2{0, -94}, foot + Vec2{0, -70}, foot + Vec2{30, -66},
                            foot + Vec2{-34, -52}, foot + Vec2{60, -32}};
    for (const Vec2& w : windows) {
        cv.paint([&](Vec2 p) { return sd_box(p, w, {1.3f, 2.6f}); }, [](Vec2) { return Paint{kBrightGold}; }, 1,
                 {w.x - 4, w.y - 6, w.x + 4, w.y + 6});
        cv.add_light(
            [&](Vec2 p) {
                const float d = length(p - w) / 7.0f;
                return kEmber * (0.4f * std::exp(-d * d));
            },
            {w.x - 25, w.y - 25, w.x + 25, w.y + 25});
    }
}

// A dark fir: stacked tiers narrowing to the top.
void draw_fir(Canvas& cv, Vec2 foot, float height, Color body) {
    const float width = height * 0.36f;
    std::vector<std::array<Vec2, 3>> tiers;
    const int count = 5;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / count;
        const float bottom = foot.y - height * (0.12f + 0.74f * t);
        const float half = width * (1 - 0.8f * t) / 2;
        const float top = bottom - height * (0.34f - 0.1f * t);
        tiers.push_back({Vec2{foot.x - half, bottom}, Vec2{foot.x, top}, Vec2{foot.x + half, bottom}});
    }
    const auto shape = [&](Vec2 p) {
        float d = sd_box(p, foot + Vec2{0, -height * 0.08f}, {height * 0.025f + 0.6f, height * 0.1f});
        for (const auto& tier : tiers) d = std::min(d, sd_polygon(p, tier));
        return d;
    };
    cv.paint(shape, [&](Vec2) { return Paint{body}; }, 1,
             {foot.x - width, foot.y - height * 1.1f, foot.x + width, foot.y + 2});
}

void draw_embers(Canvas& cv) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u01(0, 1);
    for (int i = 0; i < 150; ++i) {
        const Vec2 e{u01(rng) * kPosterW, kPosterH * (0.45f + 0.55f * std::sqrt(u01(rng)))};
        const float radius = 0.8f + 2.2f * u01(rng) * u01(rng);
        const float strength = 0.35f + 0.65f * u01(rng);
        const Color tint = mix(kEmber, kBrightGold, u01(rng) * 0.7f);
        // Drifting upwards: a short faint streak below each spark.
        const float tail = 2 + 5 * u01(rng);
        const float reach = radius * 6 + tail;
        cv.add_light(
            [&](Vec2 p) {
                const Vec2 d = p - e;
                const float core = std::exp(-dot(d, d) / (radius * radius));
                const float halo = 0.22f * std::exp(-length(d) / (radius * 2.5f));
                const float streak =
                    d.y > 0 ? 0.12f * std::exp(-d.x * d.x / (radius * radius * 0.5f)) * std::exp(-d.y / tail) : 0;
                return tint * (strength * (core + halo + streak));
            },
            {e.x - reach, e.y - reach, e.x + reach, e.y + reach});
    }
}

RgbaImage draw_poster() {
    Canvas cv(kPosterW, kPosterH);
    draw_sky(cv);

    const std::vector<Layer> layers{
        // Far range, low where the sun sets so it shows through the gap.
        {{600, 170, 0.0021f, 101, {{360, 90, 260}, {1700, 110, 300}, {1235, -40, 180}}},
         {88, 56, 36}, {196, 104, 44}, 0.85f, 0.55f, 160},
        // Middle range carrying the keep on its highest crest.
        {{720, 170, 0.0018f, 202, {{470, 140, 240}, {1540, 150, 280}, {1120, -40, 200}}},
         {52, 35, 23}, {150, 80, 34}, 0.65f, 0.45f, 190},
        // Near slopes.
        {{860, 150, 0.0016f, 303, {{160, 120, 300}, {1850, 160, 280}}},
         {30, 22, 16}, {110, 60, 28}, 0.45f, 0.35f, 180},
        // Foreground ground the view stands on.
        {{1010, 80, 0.0013f, 404, {{60, 150, 380}, {1900, 130, 360}}},
         {14, 11, 8}, {60, 34, 18}, 0.25f, 0.18f, 120},
    };

    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i == 1) {
            // Drawn before its crest so the rock hides the footing.
            const float x = 470;
            draw_castle(cv, {x, ridge_y(layers[1].range, x) + 24}, layers[1].body * 0.55f);
        }
        draw_layer(cv, layers[i]);
        if (i == 2) {
            // A thin veil of mist rising from the valleys.
            cv.paint([](Vec2) { return -1e9f; },
                     [](Vec2 p) {
                         const float t = p.y / kPosterH;
                         const float veil = smoothstep(0.66f, 0.80f, t) * (1 - smoothstep(0.84f, 0.95f, t));
                         const float wisp = fbm(p.x * 0.002f, p.y * 0.02f, 5, 77);
                         const Color c = mix(Color{70, 44, 26}, Color{180, 100, 40}, sun_nearness(p.x) * 0.6f);
                         return Paint{c, 0.32f * veil * smoothstep(0.35f, 0.75f, wisp)};
                     },
                     1, {0, kPosterH * 0.6f, kPosterW, kPosterH});
        }
    }

    // Firs on the foreground crests at both sides, framing the view.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u01(0, 1);
    for (int i = 0; i < 26; ++i) {
        const bool left = i % 2 == 0;
        const float x = left ? 20 + 440 * std::pow(u01(rng), 1.4f) : kPosterW - 20 - 420 * std::pow(u01(rng), 1.4f);
        const float edge = left ? 1 - x / 480 : 1 - (kPosterW - x) / 460;
        const float h = 70 + 190 * edge * (0.6f + 0.4f * u01(rng));
        draw_fir(cv, {x, ridge_y(layers[3].range, x) + 8}, h, Color{11, 9, 7});
    }

    draw_embers(cv);

    // Vignette, drawing the eye to the sun and the keep.
    cv.filter([](Vec2 p, Color c) {
        const float dx = (p.x - kPosterW * 0.52f) / (kPosterW * 0.62f);
        const float dy = (p.y - kPosterH * 0.50f) / (kPosterH * 0.62f);
        const float v = 1 - 0.62f * smoothstep(0.35f, 1.25f, std::sqrt(dx * dx + dy * dy));
        return c * v;
    });
    return cv.to_rgba(2.0f, 99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <assets-dir> [preview-dir]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path assets = argv[1];

    std::vector<RgbaImage> sizes;
    for (int size : {16, 32, 48, 256}) sizes.push_back(draw_emblem(size));
    const RgbaImage poster = draw_poster();

    bool ok = write_output_file(assets / "QOR.ico", icon_file(sizes));
    ok = write_output_file(assets / "poster.jpg", qor::image::encode_jpeg(poster, 88)) && ok;

    if (argc == 3) {
        const std::filesystem::path preview = argv[2];
        std::filesystem::create_directories(preview);
        for (const RgbaImage& img : sizes) {
            // Small sizes enlarged pixel by pixel so each one can be judged.
            const int zoom = std::max(1, 192 / img.width);
            RgbaImage big{img.width * zoom, img.height * zoom, {}};
            big.pixels.resize(static_cast<std::size_t>(big.width) * big.height * 4);
            for (int y = 0; y < big.height; ++y)
                for (int x = 0; x < big.width; ++x)
                    for (int c = 0; c < 4; ++c)
                        big.pixels[(static_cast<std::size_t>(y) * big.width + x) * 4 + c] =
                            img.pixels[(static_cast<std::size_t>(y / zoom) * img.width + x / zoom) * 4 + c];
            ok = write_output_file(preview / ("icon_" + std::to_string(img.width) + ".png"), qor::image::encode_png(big)) && ok;
        }
    }
    return ok ? 0 : 1;
}

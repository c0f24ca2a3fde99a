#include "app/render/fonts.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "game/policy.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "strings/utf8.hpp"

namespace qor::app {
namespace {

using log::target::kBg;

// The biggest CJK collections run to a few tens of megabytes.
constexpr std::uint64_t kMaxFontBytes = 128 * 1024 * 1024;

// Mapped rather than read: a CJK collection is tens of megabytes of which the
// rasteriser touches a small part.
std::shared_ptr<platform::MappedFile> map_whole(const std::filesystem::path& path) {
    auto mapped = platform::MappedFile::open(path, kMaxFontBytes);
    if (!mapped) return nullptr;
    return std::make_shared<platform::MappedFile>(std::move(*mapped));
}

std::string face_text(int face) { return face == 0 ? std::string() : fmt::format(" (face {})", face); }

// Fonts found under the system's font folders, by relative path.
std::vector<FontFile> in_font_dirs(std::initializer_list<std::pair<const char*, int>> relative) {
    std::vector<FontFile> out;
    for (const auto& dir : platform::font_directories()) {
        for (const auto& [name, face] : relative) out.push_back({dir / name, face});
    }
    return out;
}

}  // namespace

// A font file (or a face of a collection) the atlas draws from. FreeType
// reads its tables only when a build asks for its line height or its glyphs.
struct FontLibrary::LoadedFont {
    std::shared_ptr<const void> owner;  // keeps `bytes` alive: a mapped file or a buffer
    std::span<const std::uint8_t> bytes;  // a font file or a whole collection
    int face = 0;
    std::shared_ptr<FT_LibraryRec_> freetype;

    LoadedFont(std::shared_ptr<const void> o, std::span<const std::uint8_t> b, int f, std::shared_ptr<FT_LibraryRec_> ft)
        : owner(std::move(o)), bytes(b), face(f), freetype(std::move(ft)) {}
    LoadedFont(const LoadedFont&) = delete;
    LoadedFont& operator=(const LoadedFont&) = delete;
    ~LoadedFont() {
        if (opened_) FT_Done_Face(opened_);
    }

    // The line height (ascender to descender) in ems: the rasteriser sizes
    // a font by it. 1 when FreeType cannot read the face.
    float height_in_ems() {
        if (!height_in_ems_) {
            height_in_ems_ = 1.0f;
            if (FT_Face f = opened(); f && f->units_per_EM > 0 && f->ascender - f->descender > 0) {
                height_in_ems_ = static_cast<float>(f->ascender - f->descender) / static_cast<float>(f->units_per_EM);
            }
        }
        return *height_in_ems_;
    }
    // Whether the font maps `c` to a glyph, as the rasteriser will look it up.
    bool has(char32_t c) {
        FT_Face f = opened();
        return f && FT_Get_Char_Index(f, c) != 0;
    }

private:
    FT_Face opened() {
        if (!tried_) {
            tried_ = true;
            if (!freetype || FT_New_Memory_Face(freetype.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), face,
                                                &opened_) != 0) {
                opened_ = nullptr;
            }
        }
        return opened_;
    }
    bool tried_ = false;
    FT_Face opened_ = nullptr;
    std::optional<float> height_in_ems_;
};

FontLibrary::FontLibrary() = default;
FontLibrary::~FontLibrary() {
    // The faces before the library that opened them.
    base_.reset();
    fallbacks_.clear();
}

std::vector<FontGroup> cjk_font_groups() {
    const auto group = [](std::string name, std::vector<FontFile> windows, std::vector<FontFile> others,
                          SystemFontQuery system) {
        windows.insert(windows.end(), others.begin(), others.end());
        return FontGroup{std::move(name), std::move(windows), std::move(system)};
    };
    // Family names as Windows and the free fonts name themselves; what the
    // system has besides comes after them.
    return {
        group("cjk_zh",
              {{"C:\\Windows\\Fonts\\msyh.ttc", 0}, {"C:\\Windows\\Fonts\\msjh.ttc", 0}, {"C:\\Windows\\Fonts\\simsun.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 2}, {"truetype/wqy/wqy-microhei.ttc", 0},
                            {"truetype/wqy/wqy-zenhei.ttc", 0}, {"opentype/noto/NotoSerifCJK-Regular.ttc", 2}}),
              {platform::FontScript::SimplifiedChinese,
               {"Microsoft YaHei", "微软雅黑", "Microsoft YaHei UI", "DengXian", "SimHei", "SimSun", "宋体",
                "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "Source Han Sans CN", "WenQuanYi Micro Hei",
                "WenQuanYi Zen Hei", "Droid Sans Fallback"}}),
        group("cjk_ja",
              {{"C:\\Windows\\Fonts\\meiryo.ttc", 0}, {"C:\\Windows\\Fonts\\YuGothR.ttc", 0}, {"C:\\Windows\\Fonts\\msgothic.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 0}, {"opentype/ipafont-gothic/ipag.ttf", 0},
                            {"truetype/fonts-japanese-gothic.ttf", 0}}),
              {platform::FontScript::Japanese,
               {"Meiryo", "メイリオ", "Meiryo UI", "Yu Gothic", "Yu Gothic UI", "MS Gothic", "Noto Sans CJK JP",
                "Noto Sans JP", "Source Han Sans JP", "IPAGothic", "IPAexGothic", "TakaoGothic", "VL Gothic"}}),
        group("cjk_ko",
              {{"C:\\Windows\\Fonts\\malgun.ttf", 0}, {"C:\\Windows\\Fonts\\gulim.ttc", 0}, {"C:\\Windows\\Fonts\\batang.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 1}, {"truetype/nanum/NanumGothic.ttf", 0},
                            {"truetype/unfonts-core/UnDotum.ttf", 0}}),
              {platform::FontScript::Korean,
               {"Malgun Gothic", "맑은 고딕", "Gulim", "굴림", "Noto Sans CJK KR", "Noto Sans KR", "Source Han Sans KR",
                "NanumGothic", "UnDotum"}}),
    };
}

FontGroup base_font_group() {
    std::vector<FontFile> files{{"C:\\Windows\\Fonts\\segoeui.ttf", 0}};
    for (auto& f : in_font_dirs({{"truetype/dejavu/DejaVuSans.ttf", 0}, {"truetype/noto/NotoSans-Regular.ttf", 0},
                                 {"truetype/liberation/LiberationSans-Regular.ttf", 0}})) {
        files.push_back(std::move(f));
    }
    return {"base", std::move(files),
            SystemFontQuery{platform::FontScript::Latin,
                            {"Segoe UI", "Tahoma", "Arial", "DejaVu Sans", "Noto Sans", "Liberation Sans", "Verdana"}}};
}

std::unique_ptr<FontLibrary> FontLibrary::load(const std::vector<FontGroup>& groups, const FontGroup& base) {
    auto lib = std::make_unique<FontLibrary>();
    // One mapping of a collection several groups use.
    std::map<std::filesystem::path, std::shared_ptr<platform::MappedFile>> mapped;
    // The first candidate file that reads, else the system's font; the text
    // says where it came from.
    struct Found {
        std::shared_ptr<const void> owner;
        std::span<const std::uint8_t> bytes;
        int face = 0;
        std::string where;
    };
    const auto find = [&](const FontGroup& g) -> std::optional<Found> {
        for (const auto& f : g.candidates) {
            auto it = mapped.find(f.path);
            if (it == mapped.end()) {
                auto data = map_whole(f.path);
                if (!data) continue;
                it = mapped.emplace(f.path, std::move(data)).first;
            }
            return Found{it->second, it->second->bytes(), f.face, fs::display(f.path) + face_text(f.face)};
        }
        if (!g.system) return std::nullopt;
        auto font = platform::system_font(g.system->script, g.system->preferred, kMaxFontBytes);
        if (!font) return std::nullopt;
        const std::span<const std::uint8_t> bytes = *font->bytes;
        return Found{std::move(font->bytes), bytes, font->face,
                     fmt::format("the system font \"{}\"{}", font->family, face_text(font->face))};
    };
    FT_Library freetype = nullptr;
    if (FT_Init_FreeType(&freetype) == 0) lib->freetype_.reset(freetype, [](FT_Library l) { FT_Done_FreeType(l); });
    const auto loaded = [&](Found& found) {
        return std::make_unique<LoadedFont>(std::move(found.owner), found.bytes, found.face, lib->freetype_);
    };
    if (auto found = find(base)) {
        lib->base_ = loaded(*found);
        log::info(kBg, "Base font loaded from {}", found->where);
    } else {
        log::warn(kBg, "No base font found; Latin text uses the built-in bitmap font");
    }
    for (const auto& g : groups) {
        if (auto found = find(g)) {
            lib->fallbacks_.push_back(loaded(*found));
            lib->loaded_groups_.push_back(g.name);
            log::info(kBg, "CJK font loaded: {} from {}", g.name, found->where);
        } else {
            log::warn(kBg, "No font found for group: {}", g.name);
        }
    }
    // Printable ASCII and Latin-1 always; the text tables are learnt by the
    // session (the configured language first).
    for (char32_t c = 0x20; c < 0x7F; ++c) lib->codepoints_.insert(c);
    for (char32_t c = 0xA0; c <= 0xFF; ++c) lib->codepoints_.insert(c);
    lib->codepoints_.insert(0xFFFD);
    lib->dirty_ = true;
    return lib;
}

bool FontLibrary::add_text(std::string_view utf8) {
    // Called for every text drawn in a frame; printable ASCII is always in the set.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return false;
    bool added = false;
    for (char32_t cp : strings::code_points(utf8)) {
        if (codepoints_.size() >= kMostGlyphs) break;
        // The toolkit keeps 16-bit glyph codes: the Basic Multilingual Plane.
        if (cp >= 0x20 && cp <= 0xFFFF && codepoints_.insert(cp).second) added = true;
    }
    if (added) dirty_ = true;
    return added;
}

void FontLibrary::learn(std::string_view utf8, float size, bool bold) {
    add_text(utf8);
    may_draw(utf8, size, bold);
}

void FontLibrary::may_draw(std::string_view utf8, float size, bool bold) {
    if (!noted_) return;
    std::set<char32_t>& noted = (*noted_)[face_index(size, bold)];
    for (char32_t cp : strings::code_points(utf8)) {
        if (noted.size() >= kMostGlyphs) break;
        if (cp >= 0x20 && cp <= 0xFFFF) noted.insert(cp);
    }
}

std::size_t FontLibrary::face_index(float size, bool bold) {
    static_assert(std::ranges::is_sorted(kRegularSizes) && std::ranges::is_sorted(kBoldSizes));
    // As face() chooses: the largest size not above `size`, else the smallest.
    const std::span<const float> sizes = bold ? std::span<const float>(kBoldSizes) : std::span<const float>(kRegularSizes);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] <= size) chosen = i;
    }
    return (bold ? kRegularSizes.size() : 0) + chosen;
}

FontLibrary::Ranges FontLibrary::ranges_of(const std::set<char32_t>& codepoints) {
    // Pairs of inclusive bounds, zero-terminated.
    Ranges ranges;
    for (char32_t c : codepoints) {
        if (!ranges.empty() && ranges.back() + 1 == static_cast<ImWchar>(c)) {
            ranges.back() = static_cast<ImWchar>(c);
        } else {
            ranges.push_back(static_cast<ImWchar>(c));
            ranges.push_back(static_cast<ImWchar>(c));
        }
    }
    ranges.push_back(0);
    return ranges;
}

std::vector<std::size_t> FontLibrary::fallbacks_needed_for(const std::set<char32_t>& codepoints) const {
    // Without a base font the toolkit's own font draws ASCII.
    std::vector<char32_t> left;
    for (char32_t c : codepoints) {
        if (!(base_ ? base_->has(c) : c < 0x80)) left.push_back(c);
    }
    std::vector<std::size_t> needed;
    for (std::size_t i = 0; i < fallbacks_.size() && !left.empty(); ++i) {
        if (std::erase_if(left, [&](char32_t c) { return fallbacks_[i]->has(c); }) > 0) needed.push_back(i);
    }
    return needed;
}

bool FontLibrary::build(ImFontAtlas& atlas) {
    // The atlas keeps a pointer to the ranges until it is cleared, so they live here.
    ranges_ = ranges_of(codepoints_);
    FaceSources every_font{true, {}};
    for (std::size_t i = 0; i < fallbacks_.size(); ++i) every_font.fallbacks.push_back(i);
    std::array<const Ranges*, kFaceCount> ranges;
    std::array<FaceSources, kFaceCount> sources;
    ranges.fill(&ranges_);
    sources.fill(every_font);
    dirty_ = partial_ = false;
    noted_.reset();
    return build_faces(atlas, ranges, sources);
}

void FontLibrary::build_stand_in(ImFontAtlas& atlas) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // The toolkit's own small font: its widths are not the real faces', and
    // what is noted does not depend on them (see may_draw).
    ImFontConfig cfg;
    cfg.SizePixels = kRegularSizes[1] * pixel_scale_;
    ImFont* stand_in = atlas.AddFontDefault(&cfg);
    atlas.Build();
    stand_in->Scale = 1.0f / pixel_scale_;
    faces_.clear();
    for (const float size : kRegularSizes) faces_.push_back({size, false, stand_in});
    for (const float size : kBoldSizes) faces_.push_back({size, true, stand_in});
    noted_.emplace();
}

bool FontLibrary::build_noted(ImFontAtlas& atlas) {
    if (!noted_) return build(atlas);
    std::array<const Ranges*, kFaceCount> ranges;
    std::array<FaceSources, kFaceCount> sources;
    for (std::size_t i = 0; i < kFaceCount; ++i) {
        std::set<char32_t>& noted = (*noted_)[i];
        // What the toolkit draws for a character no font has.
        noted.insert(0xFFFD);
        noted_ranges_[i] = ranges_of(noted);
        ranges[i] = &noted_ranges_[i];
        sources[i] = {true, fallbacks_needed_for(noted)};
    }
    noted_.reset();
    dirty_ = false;
    partial_ = true;
    return build_faces(atlas, ranges, sources);
}

bool FontLibrary::build_faces(ImFontAtlas& atlas, const std::array<const Ranges*, kFaceCount>& ranges,
                              const std::array<FaceSources, kFaceCount>& sources) {
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // A font file the rasteriser cannot read fails the whole atlas; rather
    // than lose every text, drop the fallbacks, then the base font.
    const auto attempt = [&](bool with_base, bool with_fallbacks) {
        atlas.Clear();
        faces_.clear();
        for (std::size_t i = 0; i < kFaceCount; ++i) {
            const bool bold = i >= kRegularSizes.size();
            const float size = bold ? kBoldSizes[i - kRegularSizes.size()] : kRegularSizes[i];
            const FaceSources used{with_base, with_fallbacks ? sources[i].fallbacks : std::vector<std::size_t>{}};
            faces_.push_back({size, bold,
                              add_family(atlas, *ranges[i], size * pixel_scale_, bold ? ImGuiFreeTypeBuilderFlags_Bold : 0,
                                         used)});
        }
        if (!atlas.Build()) return false;
        // The toolkit's own widgets size text by the face: in points.
        for (const SizedFace& f : faces_) f.font->Scale = 1.0f / pixel_scale_;
        return true;
    };
    if (attempt(true, true)) return true;
    log::warn(kBg, "Font atlas could not be built with the CJK fonts; continuing without them");
    if (attempt(true, false)) return false;
    attempt(false, false);
    return false;
}

void FontLibrary::set_pixel_scale(float pixels_per_point) {
    const float scale = std::isfinite(pixels_per_point) ? std::clamp(pixels_per_point, 0.5f, 4.0f) : 1.0f;
    if (scale == pixel_scale_) return;
    pixel_scale_ = scale;
    dirty_ = true;
}

ImFont* FontLibrary::face(float size, bool bold) {
    static_assert(std::ranges::is_sorted(kRegularSizes) && std::ranges::is_sorted(kBoldSizes));
    sizes_drawn_.emplace(size, bold);
    // The largest size not above `size` (the faces are in ascending order);
    // else the smallest there is.
    ImFont* smallest = nullptr;
    ImFont* chosen = nullptr;
    for (const SizedFace& f : faces_) {
        if (f.bold != bold) continue;
        if (!smallest) smallest = f.font;
        if (f.size <= size) chosen = f.font;
    }
    return chosen ? chosen : smallest;
}

ImFont* FontLibrary::regular() const {
    for (const SizedFace& f : faces_) {
        if (!f.bold && f.size == kRegularSizes[1]) return f.font;
    }
    return nullptr;
}

ImFont* FontLibrary::bold() const {
    for (const SizedFace& f : faces_) {
        if (f.bold && f.size == kBoldSizes.back()) return f.font;
    }
    return nullptr;
}

std::vector<ImFont*> FontLibrary::faces() const {
    std::vector<ImFont*> out;
    for (const SizedFace& f : faces_) out.push_back(f.font);
    return out;
}

ImFont* FontLibrary::add_family(ImFontAtlas& atlas, const Ranges& ranges, float pixels, unsigned builder_flags,
                                const FaceSources& sources) const {
    ImFont* font = nullptr;
    const bool base = sources.base && base_;
    const auto add = [&](LoadedFont& f) {
        ImFontConfig cfg;
        // The toolkit copies font data it does not own, once per face: six
        // copies of a 20 MB collection. Handed over as owned it is used in
        // place; ownership is taken back right after, so the atlas never frees
        // the mapping. Neither the atlas nor FreeType writes to the bytes.
        cfg.FontDataOwnedByAtlas = true;
        cfg.FontNo = f.face;
        cfg.MergeMode = font != nullptr;
        cfg.FontBuilderFlags = builder_flags;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        // Each font is sized by its own line height; the fallbacks are
        // sized to the base font's em instead.
        const float size = base && cfg.MergeMode ? pixels * f.height_in_ems() / base_->height_in_ems() : pixels;
        ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(f.bytes.data()),
                                                   static_cast<int>(f.bytes.size()), size, &cfg, ranges.data());
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        if (!font) font = added;
    };
    if (base) {
        add(*base_);
    } else {
        ImFontConfig cfg;
        cfg.SizePixels = pixels;
        font = atlas.AddFontDefault(&cfg);
    }
    for (std::size_t i : sources.fallbacks) {
        if (i < fallbacks_.size()) add(*fallbacks_[i]);
    }
    return font;
}

std::vector<std::string_view> all_fixed_texts() {
    std::vector<std::string_view> out;
    for (const texts::TextTable* table : {&texts::kEnglish, &texts::kSimplifiedChinese, &texts::kTraditionalChinese,
                                          &texts::kJapanese, &texts::kKorean}) {
        const auto rows = table->rows();
        out.insert(out.end(), rows.begin(), rows.end());
    }
    for (const texts::Language language : texts::kAllLanguages) {
        const auto status = texts::all_status_texts(texts::status_texts_for(language));
        out.insert(out.end(), status.begin(), status.end());
    }
    out.insert(out.end(), {texts::status::kGameTitleChinese, texts::status::kGameTitleEnglish, texts::status::kWindowTitle});
    out.push_back(game::kUnauthorisedPlugin);
    return out;
}

}  // namespace qor::app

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

// The line height (ascender to descender) the rasteriser sizes a font by, in
// ems; 1 when FreeType cannot read the face.
float height_in_ems(FT_Library library, std::span<const std::uint8_t> bytes, int face) {
    FT_Face f = nullptr;
    if (!library || FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face, &f) != 0) return 1.0f;
    float ems = 1.0f;
    if (f->units_per_EM > 0 && f->ascender - f->descender > 0) {
        ems = static_cast<float>(f->ascender - f->descender) / static_cast<float>(f->units_per_EM);
    }
    FT_Done_Face(f);
    return ems;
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
    const auto find = [&](const FontGroup& g) -> std::optional<std::pair<LoadedFont, std::string>> {
        for (const auto& f : g.candidates) {
            auto it = mapped.find(f.path);
            if (it == mapped.end()) {
                auto data = map_whole(f.path);
                if (!data) continue;
                it = mapped.emplace(f.path, std::move(data)).first;
            }
            return std::pair{LoadedFont{it->second, it->second->bytes(), f.face},
                             fs::display(f.path) + face_text(f.face)};
        }
        if (!g.system) return std::nullopt;
        auto font = platform::system_font(g.system->script, g.system->preferred, kMaxFontBytes);
        if (!font) return std::nullopt;
        const std::span<const std::uint8_t> bytes = *font->bytes;
        return std::pair{LoadedFont{std::move(font->bytes), bytes, font->face},
                         fmt::format("the system font \"{}\"{}", font->family, face_text(font->face))};
    };
    FT_Library freetype = nullptr;
    if (FT_Init_FreeType(&freetype) != 0) freetype = nullptr;
    const auto measured = [&](LoadedFont font) {
        font.height_in_ems = height_in_ems(freetype, font.bytes, font.face);
        return font;
    };
    if (auto found = find(base)) {
        lib->base_ = measured(std::move(found->first));
        log::info(kBg, "Base font loaded from {}", found->second);
    } else {
        log::warn(kBg, "No base font found; Latin text uses the built-in bitmap font");
    }
    for (const auto& g : groups) {
        if (auto found = find(g)) {
            lib->fallbacks_.push_back(measured(std::move(found->first)));
            lib->loaded_groups_.push_back(g.name);
            log::info(kBg, "CJK font loaded: {} from {}", g.name, found->second);
        } else {
            log::warn(kBg, "No font found for group: {}", g.name);
        }
    }
    if (freetype) FT_Done_FreeType(freetype);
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

bool FontLibrary::build(ImFontAtlas& atlas) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // Glyph ranges: pairs of inclusive bounds, zero-terminated. The atlas
    // keeps a pointer to them until it is cleared, so they live here.
    std::vector<ImWchar>& ranges = ranges_;
    ranges.clear();
    for (char32_t c : codepoints_) {
        if (!ranges.empty() && ranges.back() + 1 == static_cast<ImWchar>(c)) {
            ranges.back() = static_cast<ImWchar>(c);
        } else {
            ranges.push_back(static_cast<ImWchar>(c));
            ranges.push_back(static_cast<ImWchar>(c));
        }
    }
    ranges.push_back(0);

    // A font file the rasteriser cannot read fails the whole atlas; rather
    // than lose every text, drop the fallbacks, then the base font.
    const auto attempt = [&](bool with_base, std::size_t fallbacks) {
        atlas.Clear();
        faces_.clear();
        for (const float size : kRegularSizes) {
            faces_.push_back({size, false, add_family(atlas, ranges, size * pixel_scale_, 0, with_base, fallbacks)});
        }
        for (const float size : kBoldSizes) {
            faces_.push_back({size, true, add_family(atlas, ranges, size * pixel_scale_, ImGuiFreeTypeBuilderFlags_Bold,
                                                     with_base, fallbacks)});
        }
        if (!atlas.Build()) return false;
        // The toolkit's own widgets size text by the face: in points.
        for (const SizedFace& f : faces_) f.font->Scale = 1.0f / pixel_scale_;
        return true;
    };
    dirty_ = false;
    if (attempt(true, fallbacks_.size())) return true;
    log::warn(kBg, "Font atlas could not be built with the CJK fonts; continuing without them");
    if (attempt(true, 0)) return false;
    attempt(false, 0);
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

ImFont* FontLibrary::add_family(ImFontAtlas& atlas, const std::vector<ImWchar>& ranges, float pixels,
                                unsigned builder_flags, bool with_base, std::size_t fallbacks) const {
    ImFont* font = nullptr;
    const bool base = with_base && base_;
    const auto add = [&](const LoadedFont& f) {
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
        const float size = base && cfg.MergeMode ? pixels * f.height_in_ems / base_->height_in_ems : pixels;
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
    for (std::size_t i = 0; i < fallbacks && i < fallbacks_.size(); ++i) add(fallbacks_[i]);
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

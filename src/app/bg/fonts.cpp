#include "app/bg/fonts.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>

#include "cf_cdn/edge_node.hpp"
#include "game/policy.hpp"
#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "updater/messages.hpp"
#include "fs/atomic_write.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "text/utf8.hpp"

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
    const auto group = [](std::string name, std::vector<FontFile> windows, std::vector<FontFile> others) {
        windows.insert(windows.end(), others.begin(), others.end());
        return FontGroup{std::move(name), std::move(windows)};
    };
    return {
        group("cjk_zh",
              {{"C:\\Windows\\Fonts\\msyh.ttc", 0}, {"C:\\Windows\\Fonts\\msjh.ttc", 0}, {"C:\\Windows\\Fonts\\simsun.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 2}, {"truetype/wqy/wqy-microhei.ttc", 0},
                            {"truetype/wqy/wqy-zenhei.ttc", 0}, {"opentype/noto/NotoSerifCJK-Regular.ttc", 2}})),
        group("cjk_ja",
              {{"C:\\Windows\\Fonts\\meiryo.ttc", 0}, {"C:\\Windows\\Fonts\\YuGothR.ttc", 0}, {"C:\\Windows\\Fonts\\msgothic.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 0}, {"opentype/ipafont-gothic/ipag.ttf", 0},
                            {"truetype/fonts-japanese-gothic.ttf", 0}})),
        group("cjk_ko",
              {{"C:\\Windows\\Fonts\\malgun.ttf", 0}, {"C:\\Windows\\Fonts\\gulim.ttc", 0}, {"C:\\Windows\\Fonts\\batang.ttc", 0}},
              in_font_dirs({{"opentype/noto/NotoSansCJK-Regular.ttc", 1}, {"truetype/nanum/NanumGothic.ttf", 0},
                            {"truetype/unfonts-core/UnDotum.ttf", 0}})),
    };
}

std::vector<FontFile> base_font_candidates() {
    std::vector<FontFile> out{{"C:\\Windows\\Fonts\\segoeui.ttf", 0}};
    for (auto& f : in_font_dirs({{"truetype/dejavu/DejaVuSans.ttf", 0}, {"truetype/noto/NotoSans-Regular.ttf", 0},
                                 {"truetype/liberation/LiberationSans-Regular.ttf", 0}})) {
        out.push_back(std::move(f));
    }
    return out;
}

std::unique_ptr<FontLibrary> FontLibrary::load(const std::vector<FontGroup>& groups,
                                               const std::vector<FontFile>& base_candidates) {
    auto lib = std::make_unique<FontLibrary>();
    std::map<std::filesystem::path, std::shared_ptr<platform::MappedFile>> cache;  // one mapping of a shared collection
    const auto read_cached = [&](const std::filesystem::path& p) {
        auto it = cache.find(p);
        if (it != cache.end()) return it->second;
        auto data = map_whole(p);
        if (data) cache.emplace(p, data);
        return data;
    };
    for (const auto& f : base_candidates) {
        if (auto data = read_cached(f.path)) {
            lib->base_ = LoadedFont{data, f.face};
            break;
        }
    }
    for (const auto& g : groups) {
        bool found = false;
        for (const auto& f : g.candidates) {
            auto data = read_cached(f.path);
            if (!data) continue;
            lib->fallbacks_.push_back({data, f.face});
            lib->loaded_groups_.push_back(g.name);
            log::info(kBg, "CJK font loaded: {} from {}", g.name, fs::display(f.path));
            found = true;
            break;
        }
        if (!found) log::warn(kBg, "No font found for group: {}", g.name);
    }
    // Printable ASCII and Latin-1 always, and the window's own fixed texts;
    // the text tables are learnt by the session (the configured one first).
    for (char32_t c = 0x20; c < 0x7F; ++c) lib->codepoints_.insert(c);
    for (char32_t c = 0xA0; c <= 0xFF; ++c) lib->codepoints_.insert(c);
    lib->codepoints_.insert(0xFFFD);
    for (std::string_view t : texts::status::kAll) lib->add_text(t);
    lib->dirty_ = true;
    return lib;
}

bool FontLibrary::add_text(std::string_view utf8) {
    // Called for every text drawn in a frame; printable ASCII is always in the set.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return false;
    bool added = false;
    for (char32_t cp : text::code_points(utf8)) {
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
        regular_ = add_family(atlas, ranges, kRegularSize, 0, with_base, fallbacks);
        bold_ = add_family(atlas, ranges, kBoldSize, ImGuiFreeTypeBuilderFlags_Bold, with_base, fallbacks);
        return atlas.Build();
    };
    dirty_ = false;
    if (attempt(true, fallbacks_.size())) return true;
    log::warn(kBg, "Font atlas could not be built with the CJK fonts; continuing without them");
    if (attempt(true, 0)) return false;
    attempt(false, 0);
    return false;
}

ImFont* FontLibrary::add_family(ImFontAtlas& atlas, const std::vector<ImWchar>& ranges, float size,
                                unsigned builder_flags, bool with_base, std::size_t fallbacks) const {
    ImFont* font = nullptr;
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
        const auto bytes = f.data->bytes();
        ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                                   static_cast<int>(bytes.size()), size, &cfg, ranges.data());
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        if (!font) font = added;
    };
    if (with_base && base_) {
        add(*base_);
    } else {
        ImFontConfig cfg;
        cfg.SizePixels = size;
        font = atlas.AddFontDefault(&cfg);
    }
    for (std::size_t i = 0; i < fallbacks && i < fallbacks_.size(); ++i) add(fallbacks_[i]);
    return font;
}

std::vector<std::string_view> all_fixed_texts() {
    std::vector<std::string_view> out;
    for (const texts::TextTable* table : {&texts::kEnglish, &texts::kSimplifiedChinese, &texts::kTraditionalChinese,
                                          &texts::kJapanese, &texts::kKorean}) {
        out.insert(out.end(), table->rows.begin(), table->rows.end());
    }
    out.insert(out.end(), std::begin(texts::status::kAll), std::end(texts::status::kAll));
    out.insert(out.end(), std::begin(updater::messages::kAll), std::end(updater::messages::kAll));
    out.insert(out.end(), std::begin(cf_cdn::kAllLabels), std::end(cf_cdn::kAllLabels));
    out.push_back(game::kUnauthorisedPlugin);
    return out;
}

}  // namespace qor::app

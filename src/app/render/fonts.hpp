#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

struct ImFont;
struct ImFontAtlas;
struct FT_LibraryRec_;

namespace qor::app {

struct FontFile {
    std::filesystem::path path;
    int face = 0;  // face inside a collection (.ttc)
};

// What to ask the system's font list for when no candidate file reads.
struct SystemFontQuery {
    platform::FontScript script;
    std::vector<std::string_view> preferred;  // family names, best first
};

// A script group and the files that can serve it, in order of preference.
struct FontGroup {
    std::string name;
    std::vector<FontFile> candidates;
    std::optional<SystemFontQuery> system;  // none: the candidates only
};

// cjk_zh, cjk_ja and cjk_ko: the Windows font folder first, then the usual
// places of free CJK fonts on other systems, then the system's font list.
std::vector<FontGroup> cjk_font_groups();
// The proportional base font for Latin text, found the same way.
FontGroup base_font_group();

// The launcher's fonts. Only the glyphs of texts the window can show are
// rasterised, which keeps start-up fast and the atlas small; text that
// arrives later (typed or sent by the server) adds its glyphs and the atlas
// is rebuilt before the next frame. A new library holds the glyphs of ASCII,
// Latin-1 and the window's fixed status texts.
//
// Text of a size is drawn from the face rasterised at the largest of these
// sizes not above it, so never smaller than rasterised — there a stroke one
// pixel thin (一, ー, -) can fall between two rows of pixels and leave no
// ink — and at most a sixth larger. The faces are rasterised at these sizes
// times the display's pixels per point, so text stays sharp on a dense
// display. The CJK faces are sized to the base font's em square: an
// ideograph then stands as tall beside Latin letters as its own font means
// it to, whatever either font's line height.
//
// The first frame's atlas is smaller still: each face holds just the glyphs
// the first frame draws with it, from just the fonts that have them. A
// layout with a stand-in font finds them (build_stand_in, a frame drawn with
// the library's faces, build_noted); the next build holds the whole set in
// every face again.
class FontLibrary {
public:
    static constexpr std::array<float, 3> kRegularSizes{11.0f, 13.0f, 17.0f};
    static constexpr std::array<float, 2> kBoldSizes{11.0f, 16.5f};
    static constexpr std::size_t kFaceCount = kRegularSizes.size() + kBoldSizes.size();
    // A bound on the glyph set: text from the network cannot grow the atlas
    // past it (later characters show as the fallback glyph). The fixed texts
    // of all five languages need about 1 200.
    static constexpr std::size_t kMostGlyphs = 4096;

    // Reads the first readable file of each group, else the font the
    // system offers for it, and the base font the same way, logging which
    // file or face each came from. Missing files are skipped without a
    // message; a group nothing serves is warned of. A font is opened for
    // rasterising only once a build needs one of its glyphs.
    static std::unique_ptr<FontLibrary> load(const std::vector<FontGroup>& groups, const FontGroup& base);
    FontLibrary();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Adds the glyphs of `text`; true when that needs a rebuild.
    bool add_text(std::string_view utf8);
    // Text drawn at `size` points: its glyphs join the set (the atlas
    // catches up before the next frame); while the first frame is surveyed
    // they are noted for the face that draws them.
    void learn(std::string_view utf8, float size, bool bold);
    // Text a box may show part of at `size` once fitted to it: counted whole
    // while the first frame is surveyed (the stand-in font measures other
    // widths than the real faces, so it may fit other parts), else nothing.
    void may_draw(std::string_view utf8, float size, bool bold);
    bool needs_rebuild() const { return dirty_ || partial_; }

    // Physical pixels per logical point of the display the window is on
    // (kept between 0.5 and 4); a change needs a rebuild.
    void set_pixel_scale(float pixels_per_point);
    float pixel_scale() const { return pixel_scale_; }

    // Builds `atlas` (cleared first) with the current glyph set.
    bool build(ImFontAtlas& atlas);
    // The first frame's survey: `atlas` holds one small stand-in face that
    // every size draws with, and what is drawn is noted face by face ...
    void build_stand_in(ImFontAtlas& atlas);
    // ... until the atlas is built with what was noted, each face holding
    // the glyphs drawn with it and the replacement character.
    bool build_noted(ImFontAtlas& atlas);

    // The face that draws text of `size` points (see above); none before the
    // first build. Each size and weight asked for is remembered.
    ImFont* face(float size, bool bold);
    // The faces of the toolkit's own widgets (13 points) and of headings.
    ImFont* regular() const;
    ImFont* bold() const;
    // Every face of the atlas.
    std::vector<ImFont*> faces() const;
    // The sizes (points) and weights text was drawn at since the library was made.
    const std::set<std::pair<float, bool>>& sizes_drawn() const { return sizes_drawn_; }
    const std::vector<std::string>& loaded_groups() const { return loaded_groups_; }
    std::size_t glyph_count() const { return codepoints_.size(); }

private:
    struct LoadedFont;
    struct SizedFace {
        float size = 0;  // points
        bool bold = false;
        ImFont* font = nullptr;
    };
    using Ranges = std::vector<unsigned short>;
    // Which face of kRegularSizes, then kBoldSizes, draws `size`.
    static std::size_t face_index(float size, bool bold);
    // Fonts the glyphs of a face come from: `base` first, then the
    // fallbacks listed (indices into fallbacks_).
    struct FaceSources {
        bool base = false;
        std::vector<std::size_t> fallbacks;
    };
    bool build_faces(ImFontAtlas& atlas, const std::array<const Ranges*, kFaceCount>& ranges,
                     const std::array<FaceSources, kFaceCount>& sources);
    ImFont* add_family(ImFontAtlas& atlas, const Ranges& ranges, float pixels, unsigned builder_flags,
                       const FaceSources& sources) const;
    // The fallbacks that have a glyph of `codepoints` that neither the base
    // font nor an earlier fallback has.
    std::vector<std::size_t> fallbacks_needed_for(const std::set<char32_t>& codepoints) const;
    static Ranges ranges_of(const std::set<char32_t>& codepoints);

    std::shared_ptr<FT_LibraryRec_> freetype_;  // for the fonts' own tables: line heights, coverage
    std::unique_ptr<LoadedFont> base_;
    std::vector<std::unique_ptr<LoadedFont>> fallbacks_;  // in group order
    std::vector<std::string> loaded_groups_;
    std::set<char32_t> codepoints_;
    Ranges ranges_;
    bool dirty_ = true;
    bool partial_ = false;  // the atlas holds the first frame's glyphs only
    float pixel_scale_ = 1.0f;
    std::vector<SizedFace> faces_;
    std::set<std::pair<float, bool>> sizes_drawn_;
    // While the first frame is surveyed: what each face draws.
    std::optional<std::array<std::set<char32_t>, kFaceCount>> noted_;
    std::array<Ranges, kFaceCount> noted_ranges_;
};

// Every fixed text the window can show: the five text tables, the status
// texts, the updater's messages, the route labels and the launch refusals.
std::vector<std::string_view> all_fixed_texts();

}  // namespace qor::app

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
class FontLibrary {
public:
    static constexpr std::array<float, 3> kRegularSizes{11.0f, 13.0f, 17.0f};
    static constexpr std::array<float, 2> kBoldSizes{11.0f, 16.5f};
    // A bound on the glyph set: text from the network cannot grow the atlas
    // past it (later characters show as the fallback glyph). The fixed texts
    // of all five languages need about 1 200.
    static constexpr std::size_t kMostGlyphs = 4096;

    // Reads the first readable file of each group, else the font the
    // system offers for it, and the base font the same way, logging which
    // file or face each came from. Missing files are skipped without a
    // message; a group nothing serves is warned of.
    static std::unique_ptr<FontLibrary> load(const std::vector<FontGroup>& groups, const FontGroup& base);

    // Adds the glyphs of `text`; true when that needs a rebuild.
    bool add_text(std::string_view utf8);
    bool needs_rebuild() const { return dirty_; }

    // Physical pixels per logical point of the display the window is on
    // (kept between 0.5 and 4); a change needs a rebuild.
    void set_pixel_scale(float pixels_per_point);
    float pixel_scale() const { return pixel_scale_; }

    // Builds `atlas` (cleared first) with the current glyph set.
    bool build(ImFontAtlas& atlas);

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
    struct LoadedFont {
        std::shared_ptr<const void> owner;  // keeps `bytes` alive: a mapped file or a buffer
        std::span<const std::uint8_t> bytes;  // a font file or a whole collection
        int face = 0;
        // The font's line height (ascender to descender) in ems: the
        // rasteriser sizes a font by it.
        float height_in_ems = 1.0f;
    };
    struct SizedFace {
        float size = 0;  // points
        bool bold = false;
        ImFont* font = nullptr;
    };
    ImFont* add_family(ImFontAtlas& atlas, const std::vector<unsigned short>& ranges, float pixels,
                       unsigned builder_flags, bool with_base, std::size_t fallbacks) const;
    std::optional<LoadedFont> base_;
    std::vector<LoadedFont> fallbacks_;  // in group order
    std::vector<std::string> loaded_groups_;
    std::set<char32_t> codepoints_;
    std::vector<unsigned short> ranges_;
    bool dirty_ = true;
    float pixel_scale_ = 1.0f;
    std::vector<SizedFace> faces_;
    std::set<std::pair<float, bool>> sizes_drawn_;
};

// Every fixed text the window can show: the five text tables, the status
// texts, the updater's messages, the route labels and the launch refusals.
std::vector<std::string_view> all_fixed_texts();

}  // namespace qor::app

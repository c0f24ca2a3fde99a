#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
class FontLibrary {
public:
    static constexpr float kRegularSize = 17.0f;
    static constexpr float kBoldSize = 20.0f;

    // Reads the first readable file of each group, else the font the
    // system offers for it, and the base font the same way, logging which
    // file or face each came from. Missing files are skipped without a
    // message; a group nothing serves is warned of.
    static std::unique_ptr<FontLibrary> load(const std::vector<FontGroup>& groups, const FontGroup& base);

    // Adds the glyphs of `text`; true when that needs a rebuild.
    bool add_text(std::string_view utf8);
    bool needs_rebuild() const { return dirty_; }

    // Builds `atlas` (cleared first) with the current glyph set.
    bool build(ImFontAtlas& atlas);

    ImFont* regular() const { return regular_; }
    ImFont* bold() const { return bold_; }
    const std::vector<std::string>& loaded_groups() const { return loaded_groups_; }
    std::size_t glyph_count() const { return codepoints_.size(); }

private:
    struct LoadedFont {
        std::shared_ptr<const void> owner;  // keeps `bytes` alive: a mapped file or a buffer
        std::span<const std::uint8_t> bytes;  // a font file or a whole collection
        int face = 0;
    };
    ImFont* add_family(ImFontAtlas& atlas, const std::vector<unsigned short>& ranges, float size,
                       unsigned builder_flags, bool with_base, std::size_t fallbacks) const;
    std::optional<LoadedFont> base_;
    std::vector<LoadedFont> fallbacks_;  // in group order
    std::vector<std::string> loaded_groups_;
    std::set<char32_t> codepoints_;
    std::vector<unsigned short> ranges_;
    bool dirty_ = true;
    ImFont* regular_ = nullptr;
    ImFont* bold_ = nullptr;
};

// Every fixed text the window can show: the five text tables, the status
// texts, the updater's messages, the route labels and the launch refusals.
std::vector<std::string_view> all_fixed_texts();

}  // namespace qor::app

#pragma once

#include <imgui.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/render/fonts.hpp"
#include "strings/utf8.hpp"

namespace qor::testing {

// Code points of `text` ("U+9ED8 ...") that one of the faces of the built
// atlas cannot draw; empty when every face can draw all of it.
inline std::string missing_glyphs(app::FontLibrary& fonts, std::string_view text) {
    std::string missing;
    for (char32_t c : strings::code_points(text)) {
        if (c == '\n') continue;
        for (ImFont* f : fonts.faces()) {
            if (!f->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(c));
                missing += buf;
                break;
            }
        }
    }
    return missing;
}

// How many characters the last rendered frame drew as the fallback glyph
// (its face had no glyph for them): the quads whose top left texture corner
// is a face's fallback glyph's.
inline int fallback_glyphs_drawn(app::FontLibrary& fonts) {
    const ImDrawData* data = ImGui::GetDrawData();
    int count = 0;
    for (ImFont* f : fonts.faces()) {
        const ImFontGlyph* g = f->FallbackGlyph;
        if (!g || !data) continue;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.uv.x == g->U0 && v.uv.y == g->V0) ++count;
            }
        }
    }
    return count;
}

}  // namespace qor::testing

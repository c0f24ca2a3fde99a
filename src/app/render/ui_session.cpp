#include "app/render/ui_session.hpp"

#include <imgui.h>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/view_model.hpp"
#include "app/render/window_view.hpp"

namespace qor::app {

UiSession::UiSession(std::unique_ptr<FontLibrary> fonts) : fonts_(std::move(fonts)) {}

namespace {

// No box shows more of a text than this many characters (the news area's 64
// lines at most); what lies beyond is never drawn and needs no glyphs.
constexpr std::size_t kMostCharactersShown = 4096;

std::string_view shown_part(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (count++ == kMostCharactersShown) return s.substr(0, i);
    }
    return s;
}

}  // namespace

bool UiSession::prepare_fonts(LauncherApp& app) {
    // Texts that change with the state (server replies, the status line,
    // node names) join before the atlas is built, so the frame that first
    // draws one has its glyphs already.
    for (const std::string& text : changing_texts(app)) fonts_->add_text(shown_part(text));
    ImGuiIO& io = ImGui::GetIO();
    if (atlases_prepared_ == 0) {
        // The first frame waits for no glyph it does not draw.
        ++atlases_prepared_;
        fonts_->build_stand_in(*io.Fonts);
        survey_first_frame(app);
        fonts_->build_noted(*io.Fonts);
        io.FontDefault = fonts_->regular();
        return true;
    }
    if (atlases_prepared_ == 1) {
        for (std::string_view text : all_fixed_texts()) fonts_->add_text(text);
        ++atlases_prepared_;
    }
    if (!fonts_->needs_rebuild()) return false;
    fonts_->build(*io.Fonts);
    io.FontDefault = fonts_->regular();
    return true;
}

void UiSession::survey_first_frame(LauncherApp& app) {
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = fonts_->regular();
    // The window sets its size in points before each frame; this frame comes first.
    if (!(io.DisplaySize.x > 0 && io.DisplaySize.y > 0)) io.DisplaySize = ImVec2(kWindowWidth, kWindowHeight);
    ImGui::NewFrame();
    // No window commands and no widget log: nothing of this frame is shown.
    draw_window(app, UiContext{fonts_->regular(), fonts_->bold(), nullptr, nullptr, fonts_.get()});
    ImGui::EndFrame();
}

void UiSession::set_pixel_scale(float pixels_per_point) { fonts_->set_pixel_scale(pixels_per_point); }

bool UiSession::fonts_pending() const { return atlases_prepared_ < 2 || fonts_->needs_rebuild(); }

void UiSession::draw(LauncherApp& app, WindowControl* window) {
    // Whatever is drawn is learnt too (typed input, texts derived from the
    // state); the atlas catches up before the next frame.
    UiContext ui{fonts_->regular(), fonts_->bold(), window, &widgets_, fonts_.get()};
    draw_window(app, ui);
}

void apply_launcher_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.FrameRounding = 3;
    style.ItemSpacing = ImVec2(0, 0);
    style.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(palette::kParchment);
    style.Colors[ImGuiCol_TextSelectedBg] = ImGui::ColorConvertU32ToFloat4(palette::rgba(216, 114, 22, 110));
    style.Colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_ScrollbarGrab] = ImGui::ColorConvertU32ToFloat4(palette::kBronzeLine);
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = ImGui::ColorConvertU32ToFloat4(palette::kGold);
    style.Colors[ImGuiCol_ScrollbarGrabActive] = ImGui::ColorConvertU32ToFloat4(palette::kBrightGold);
}

}  // namespace qor::app

/*
 * Lays out the launcher's whole window for one frame. The window is a borderless toolkit window
 * with no background, covering the display. It is split into a title bar, a centre panel and a
 * bottom bar, each a fixed child panel placed at an absolute cursor position. The centre panel
 * puts the picture card and the news box in a 374 px left column, and in the right column the
 * screen picked by the account page's screen field. ui.widgets is cleared first, and the close
 * dialog is drawn only after the window ends, so it lies above everything, including the frame
 * drawn from the bottom bar.
 */
#include "app/render/window_view.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"

namespace qor::app {
namespace {

using namespace palette;

// Panels neither scroll nor show a scrollbar, so their bodies must lay out to fit the fixed sizes
// given here.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A fixed-size panel with its own fill and inner margin.
template <typename Body>
void panel(const char* id, ImVec2 pos, ImVec2 size, ImU32 fill, ImVec2 margin, Body&& body) {
    // The pushes apply to the child created below and are popped after EndChild, two vars and one
    // colour; the pop counts must track the pushes. Item spacing is zeroed, so bodies space
    // themselves with explicit vspace calls.
    ImGui::SetCursorPos(pos);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild(id, size, false, kPanelFlags | ImGuiWindowFlags_AlwaysUseWindowPadding);
    body();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

// A Screen value not listed in the switch draws nothing in the right column.
void draw_screen(LauncherApp& app, const UiContext& ui) {
    switch (app.account().page.screen) {
        case Screen::Login: return draw_login_screen(app, ui);
        case Screen::Register: return draw_register_screen(app, ui);
        case Screen::ChangePassword: return draw_change_password_screen(app, ui);
        case Screen::Settings: return draw_settings_screen(app, ui);
    }
}

}  // namespace

void draw_window(LauncherApp& app, const UiContext& ui) {
    // Cleared before any drawing, so the log holds only this frame's rectangles. The call is
    // skipped when no log is attached.
    if (ui.widgets) ui.widgets->clear();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    // These three vars and the colour must be pushed before Begin to take effect on this window.
    // They are popped after End.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kCentreFill);
    // The renderer clears every frame to the centre fill and the three panels
    // cover the window: painting either again would only cost fill work (a
    // third of each frame on a software renderer).
    ImGui::Begin("launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground | kPanelFlags);

    panel("title_bar", ImVec2(0, 0), ImVec2(display.x, kTitleBarHeight), kTitleBarFill, ImVec2(14, 0),
          [&] { draw_title_bar(app, ui); });
    // For example, at a 640 px display height the centre is 640 - 44 - 84 = 512 px.
    const float centre_height = display.y - kTitleBarHeight - kBottomBarHeight;
    panel("centre", ImVec2(0, kTitleBarHeight), ImVec2(display.x, centre_height), kClearedBackground, ImVec2(16, 12), [&] {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float left_width = 374.0f;
        // With a 1060 px display, avail.x is 1060 - 32 = 1028, giving 1028 - 374 - 14 = 640. The
        // 400 floor keeps screens at least that wide on narrow displays, even if the column then
        // runs past the panel.
        const float right_width = std::max(avail.x - left_width - 14.0f, 400.0f);
        ImGui::BeginGroup();
        {
            // The 142 covers the 10 px vspace plus the 132 px news box below the card. With
            // avail.y = 512 - 24 = 488, the card gets 346 px.
            const float card_height = std::max(avail.y - 142.0f, 200.0f);
            draw_picture_card(app, ui, ImVec2(left_width, card_height));
            widgets::vspace(10);
            ImGui::PushStyleColor(ImGuiCol_ChildBg, kCardFill);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 10));
            ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
            ImGui::PushStyleColor(ImGuiCol_Border, kBronzeLine);
            ImGui::BeginChild("news", ImVec2(left_width, 132), true, kPanelFlags | ImGuiWindowFlags_AlwaysUseWindowPadding);
            draw_news_box(app, ui);
            ImGui::EndChild();
            // Matches the pushes above: two colours (fill, border) and three vars.
            ImGui::PopStyleColor(2);
            ImGui::PopStyleVar(3);
        }
        ImGui::EndGroup();
        // The 14 px gap is the same 14 subtracted when computing right_width.
        ImGui::SameLine(0, 14);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("screen", ImVec2(right_width, avail.y), false, kPanelFlags);
        draw_screen(app, ui);
        ImGui::EndChild();
        ImGui::PopStyleVar();
        // Bronze lines along the panel's top and bottom edges, the full width.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wmin = ImGui::GetWindowPos();
        const ImVec2 wsize = ImGui::GetWindowSize();
        // Clipping to the panel's full rectangle, not intersected with the padded content clip,
        // lets the lines reach the panel's outer edges.
        dl->PushClipRect(wmin, ImVec2(wmin.x + wsize.x, wmin.y + wsize.y), false);
        dl->AddLine(wmin, ImVec2(wmin.x + wsize.x, wmin.y), kBronzeLine);
        // Drawn at height - 1 so the line falls on the panel's last row rather than just below it.
        dl->AddLine(ImVec2(wmin.x, wmin.y + wsize.y - 1), ImVec2(wmin.x + wsize.x, wmin.y + wsize.y - 1), kBronzeLine);
        dl->PopClipRect();
    });
    panel("bottom_bar", ImVec2(0, display.y - kBottomBarHeight), ImVec2(display.x, kBottomBarHeight), kBottomBarFill,
          ImVec2(18, 10), [&] {
              draw_status_bar(app, ui);
              // The window frame, over all panels (this one is drawn last) but
              // under the dialog's dimming layer.
              ImDrawList* dl = ImGui::GetWindowDrawList();
              // Clipped to the whole display so the frame can be drawn outside this bar's own
              // rectangle.
              dl->PushClipRect(ImVec2(0, 0), display, false);
              // An inset of 0.75 with a 1.5 px stroke puts the stroke's outer edge exactly on the
              // display edge.
              dl->AddRect(ImVec2(0.75f, 0.75f), ImVec2(display.x - 0.75f, display.y - 0.75f), kBronzeLine, 0, 0, 1.5f);
              widgets::corner_brackets(dl, ImVec2(1, 1), ImVec2(display.x - 1, display.y - 1), 14);
              dl->PopClipRect();
          });

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    // Drawn after End and the pops, outside the launcher window, so it lies over every panel.
    if (app.account().page.dialog_open) draw_close_dialog(app, ui);
}

}  // namespace qor::app

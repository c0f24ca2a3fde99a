/*
 * Draws the modal dialog shown when the game is already running. A full-screen translucent window
 * dims everything behind it, and a centred, auto-sized window on top shows a title and a prompt of
 * one or more lines. While a relaunch is pending it shows a spinner with a closing message;
 * otherwise it shows buttons that call close_and_continue or cancel_dialog. Each style push is
 * matched by a pop after its window ends.
 */
#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"

namespace qor::app {

using namespace palette;
using texts::Text;

void draw_close_dialog(LauncherApp& app, const UiContext& ui) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A dimming layer of its own, then the dialog centred above it.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgba(0, 0, 0, 140));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The overlay window is empty; only its 140-alpha black background shows, dimming whatever
    // lies beneath.
    ImGui::Begin("close_dialog_overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    // A pivot of (0.5, 0.5) puts the window's centre, not its corner, at the screen centre.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 together with AlwaysAutoResize lets the content decide the height.
    ImGui::SetNextWindowSize(ImVec2(340, 0));
    // Focusing the dialog each frame keeps it in front of the overlay drawn just before.
    ImGui::SetNextWindowFocus();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgba(20, 16, 12, 240));
    ImGui::PushStyleColor(ImGuiCol_Border, kGold);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 20));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Begin("close_dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
    widgets::text_centered(ui, 18.0f, kBrightGold, app.texts()[Text::GameAlreadyRunningTitle], true);
    widgets::vspace(10);
    const std::string_view prompt = app.texts()[Text::GameAlreadyRunningPrompt];
    std::size_t start = 0;
    // Each newline-separated line of the prompt is centred on its own. For "a\nb", the first pass
    // draws "a" and the next starts at 2 and draws "b". The <= test lets a trailing newline add
    // one empty line.
    while (start <= prompt.size()) {
        const auto lf = prompt.find('\n', start);
        widgets::text_centered(ui, 13.5f, kParchment, prompt.substr(start, lf == std::string_view::npos ? lf : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    widgets::vspace(16);
    if (app.account().page.pending_op == PendingOp::Relaunching) {
        const std::string_view closing = app.texts()[Text::ClosingGame];
        // The whole row's width, spinner and gap of 8 included, is needed to centre it on the
        // cursor line.
        const float w = 16 + 8 + widgets::text_size(ui, 13.0f, closing).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - w) * 0.5f);
        widgets::spinner(8, kGold);
        ImGui::SameLine(0, 8);
        widgets::text(ui, 13.0f, kParchment, closing);
    } else {
        if (widgets::primary_button(ui, app.texts()[Text::CloseAndContinue], true)) app.close_and_continue();
        widgets::vspace(8);
        // The 24 added to the text width is the button's padding, so the button can be centred
        // like the row above.
        const float cancel_w = widgets::text_size(ui, 13.0f, app.texts()[Text::Cancel]).x + 24.0f;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - cancel_w) * 0.5f);
        if (widgets::secondary_button(ui, app.texts()[Text::Cancel])) app.cancel_dialog();
    }
    ImGui::End();
    // These pop the four style variables and two colours pushed before the dialog began.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(2);
}

}  // namespace qor::app

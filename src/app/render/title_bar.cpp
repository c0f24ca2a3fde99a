/*
 * Draws the launcher's title bar in one pass. The left side is painted straight into the window's
 * draw list: an optional icon, two titles, a server badge and the version. The right side places
 * real buttons from the right edge inward: close, minimise, settings and, while the updater is
 * idle, check for updates. The version is cut to the room those buttons leave, so their widths are
 * measured with the same sizes used to lay them out. A last invisible button over the rest of the
 * bar starts a window drag.
 */
#include <imgui_internal.h>

#include <algorithm>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {
namespace {

using namespace palette;

// A 28 × 24 window button; `glyph` paints its symbol around the centre.
template <typename Glyph>
bool window_button(const UiContext& ui, const char* id, ImU32 fill, ImU32 hover_fill, ImU32 border, Glyph&& glyph) {
    // The corner is read before InvisibleButton advances the cursor, so the painted box matches
    // the hit area.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + 28, min.y + 24);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(28, 24));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, ImGui::IsItemHovered() ? hover_fill : fill, 3.0f);
    dl->AddRect(min, max, border, 3.0f);
    // The glyph gets the box centre: a button at (100, 4) spans to (128, 28), and its centre is
    // (114, 16).
    glyph(dl, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f));
    // The button is logged under its id ("close", "minimise"), so tests can find it.
    widgets::record(ui, id, min, max);
    return clicked;
}

}  // namespace

void draw_title_bar(LauncherApp& app, const UiContext& ui) {
    const float height = kTitleBarHeight;
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // Left: icon, titles, badge, version — painted, vertically centred.
    float x = origin.x;
    // Everything on the left is centred on this line. The icon spans 13 above and 13 below it.
    const float mid = origin.y + height * 0.5f;
    if (app.icon_texture()) {
        dl->AddImage(app.icon_texture()->id, ImVec2(x, mid - 13), ImVec2(x + 26, mid + 13));
        x += 26 + 4;
    }
    // The lambda captures x by reference, so each call draws at the running x and moves it past
    // the text.
    const auto title = [&](float size, ImU32 colour, std::string_view s, bool bold) {
        const ImVec2 ts = widgets::text_size(ui, size, s, bold);
        widgets::text_at(ui, dl, ImVec2(x, mid - ts.y * 0.5f), size, colour, s, bold);
        x += ts.x;
    };
    title(16.5f, kBrightGold, texts::status::kGameTitleChinese, true);
    x += 6;
    title(11.0f, kMuted, texts::status::kGameTitleEnglish, false);
    x += 6;
    {
        const ImVec2 ts = widgets::text_size(ui, 11.0f, app.status_texts().server_badge, true);
        // The badge pads its text by 7 on each side and by 2 above and below. A 40-wide text gives
        // a 54-wide badge, with the text at x + 7.
        const ImVec2 bmin(x, mid - ts.y * 0.5f - 2), bmax(x + ts.x + 14, mid + ts.y * 0.5f + 2);
        dl->AddRectFilled(bmin, bmax, kBadgeRed, 3.0f);
        dl->AddRect(bmin, bmax, kGold, 3.0f);
        widgets::text_at(ui, dl, ImVec2(x + 7, bmin.y + 2), 11.0f, rgba(255, 238, 198), app.status_texts().server_badge, true);
        x = bmax.x + 4;
    }
    // The version takes what room the buttons on the right leave.
    const float settings_w = widgets::text_size(ui, 12.0f, app.status_texts().settings_button).x + 16;
    const float check_w = widgets::text_size(ui, 12.0f, app.status_texts().check_updates_button).x + 16;
    // This must match the right-side layout below: 28 + 28 + 6 + settings, plus 6 + check when not
    // busy. With settings 60 and check 80, that is 208.
    const float buttons_w = 28 + 28 + 6 + settings_w + (app.updater().busy ? 0.0f : 6 + check_w);
    // The version gets what is left between x and the buttons, less 12, and never less than 0.
    title(11.5f, kGold,
          widgets::fit_text(ui, 11.5f, texts::version_name(app.updater().current_version, app.status_texts()),
                            std::max(origin.x + width - buttons_w - 12 - x, 0.0f)),
          false);

    // Right, laid out from the right edge: close, minimise, settings, check for updates.
    const float button_top = origin.y + (height - 24) * 0.5f;
    float right = origin.x + width;
    right -= 28;
    ImGui::SetCursorScreenPos(ImVec2(right, button_top));
    if (window_button(ui, "close", rgba(76, 24, 18), rgba(138, 36, 26), rgba(156, 62, 46), [](ImDrawList* d, ImVec2 c) {
            const float h = 4.2f;
            d->AddLine(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), rgba(248, 224, 212), 1.6f);
            d->AddLine(ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y - h), rgba(248, 224, 212), 1.6f);
        })) {
        // A UiContext may carry no window commands; a click is then ignored.
        if (ui.window) ui.window->close();
    }
    right -= 28;
    ImGui::SetCursorScreenPos(ImVec2(right, button_top));
    if (window_button(ui, "minimise", rgba(32, 25, 18), rgba(52, 40, 26), rgba(56, 44, 28), [](ImDrawList* d, ImVec2 c) {
            d->AddLine(ImVec2(c.x - 5, c.y), ImVec2(c.x + 5, c.y), kParchment, 1.6f);
        })) {
        if (ui.window) ui.window->minimise();
    }
    right -= 6;
    right -= settings_w;
    ImGui::SetCursorScreenPos(ImVec2(right, button_top));
    // The settings button looks selected while the settings screen is shown.
    if (widgets::title_bar_button(ui, app.status_texts().settings_button, app.account().page.screen == Screen::Settings)) app.toggle_settings();
    // This must follow the same busy test as buttons_w, or the version would overlap the button or
    // leave a gap.
    if (!app.updater().busy) {
        right -= 6 + check_w;
        ImGui::SetCursorScreenPos(ImVec2(right, button_top));
        if (widgets::title_bar_button(ui, app.status_texts().check_updates_button, false)) app.start_update_check();
    }

    // Pressing anywhere else on the bar drags the window.
    const float drag_width = std::max(1.0f, right - 6 - origin.x);
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton("##drag", ImVec2(drag_width, height));
    // IsItemActivated is true only on the press frame, so each press starts one drag.
    if (ImGui::IsItemActivated() && ui.window) ui.window->start_drag();
}

}  // namespace qor::app

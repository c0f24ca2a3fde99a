/*
 * Draws the bottom status row and the progress bar under it. The row is laid out from the right:
 * the percentage goes first, then the version text, and the status line gets whatever room is left
 * after a spinner, which is shown only while the updater is busy. The status line is coloured by
 * its tone, shortened to fit, and shown in full in a tooltip on hover. An 18-pixel progress bar
 * follows 8 pixels below the row.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/view_model.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"

namespace qor::app {

using namespace palette;

void draw_progress_bar(const LauncherApp& app, ImVec2 size) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, rgba(12, 9, 7), 3.0f);
    const float fill = progress_fill_width(app.updater().progress, size.x);
    // The bar fills in three layers: the body, a lighter top half and a one-and-a-half-pixel
    // highlight. It turns red when last_error holds a value, and nothing is filled at one pixel or
    // less.
    if (fill > 1.0f) {
        const bool failed = app.updater().last_error.has_value();
        const ImVec2 fmin(min.x + 2, min.y + 2), fmax(min.x + 2 + fill, max.y - 2);
        dl->AddRectFilled(fmin, fmax, failed ? rgba(138, 36, 28) : rgba(188, 102, 18), 2.0f);
        dl->AddRectFilled(fmin, ImVec2(fmax.x, fmin.y + (fmax.y - fmin.y) * 0.5f),
                          failed ? rgba(200, 68, 56) : rgba(242, 178, 56), 2.0f);
        dl->AddRectFilled(fmin, ImVec2(fmax.x, fmin.y + 1.5f), rgba(255, 245, 200, 120));
    }
    for (int i = 1; i <= 9; ++i) {
        // There are nine ticks, at each tenth of the bar. Adding 0.5 after floor centres a
        // one-pixel line on a pixel; at a width of 400 the first tick sits at min.x + 40.5.
        const float x = std::floor(min.x + size.x * static_cast<float>(i) / 10.0f) + 0.5f;
        dl->AddLine(ImVec2(x, min.y + 2), ImVec2(x, max.y - 2), rgba(0, 0, 0, 75));
    }
    dl->AddRect(min, max, kBronzeLine, 3.0f);
    ImGui::Dummy(size);
}

void draw_status_bar(LauncherApp& app, const UiContext& ui) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_height = 20.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    float x = row.x;
    if (app.updater().busy) {
        ImGui::SetCursorScreenPos(ImVec2(x, row.y + 2));
        widgets::spinner(8, kGold);
        // The spinner has radius 8, so it takes 16 pixels plus a gap of 6.
        x += 16 + 6;
    }
    const std::string status = status_line(app);
    // Parchment also covers any tone that the switch does not list.
    ImU32 colour = kParchment;
    switch (status_tone(app)) {
        case StatusTone::Error: colour = kErrorRed; break;
        case StatusTone::Warning: colour = kWarningYellow; break;
        case StatusTone::Normal: colour = kParchment; break;
        case StatusTone::Success: colour = kSuccessGreen; break;
    }
    // The version texts on the right come first; the status line takes what
    // is left, cut with "…" when longer, and shows whole on hover.
    const std::string percent = fmt::format("{}%", progress_percent(app.updater().progress));
    const ImVec2 ps = widgets::text_size(ui, 13.0f, percent, true);
    float right = row.x + width - ps.x;
    widgets::text_at(ui, dl, ImVec2(right, row.y + (row_height - ps.y) * 0.5f), 13.0f, kBrightGold, percent, true);
    // At most half the row, so a version name of any length leaves the status its room.
    const std::string version = widgets::fit_text(ui, 12.0f, version_line(app), (width - ps.x - 10) * 0.5f);
    const ImVec2 vs = widgets::text_size(ui, 12.0f, version);
    // right becomes the version's left edge, 10 pixels before the percentage.
    right -= 10 + vs.x;
    widgets::text_at(ui, dl, ImVec2(right, row.y + (row_height - vs.y) * 0.5f), 12.0f, kMuted, version);
    widgets::record(ui, "version", ImVec2(right, row.y), ImVec2(right + vs.x, row.y + row_height));

    // The status runs from x to 12 pixels before the version; a negative room becomes 0.
    const std::string shown = widgets::fit_text(ui, 12.5f, status, std::max(right - 12 - x, 0.0f));
    const ImVec2 status_size = widgets::text_size(ui, 12.5f, shown);
    widgets::text_at(ui, dl, ImVec2(x, row.y + (row_height - status_size.y) * 0.5f), 12.5f, colour, shown);
    const ImVec2 status_min(x, row.y), status_max(x + status_size.x, row.y + row_height);
    widgets::record(ui, "status", status_min, status_max);
    // The tooltip appears only when the status was shortened; it wraps at 520 pixels and holds at
    // most 12 lines.
    if (shown != status && ImGui::IsMouseHoveringRect(status_min, status_max)) {
        ImGui::BeginTooltip();
        for (const std::string& line : widgets::wrap_lines(ui, 12.5f, status, 520.0f, 12)) {
            widgets::text(ui, 12.5f, kParchment, line);
        }
        ImGui::EndTooltip();
    }

    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_height + 8));
    draw_progress_bar(app, ImVec2(width, 18));
}

}  // namespace qor::app

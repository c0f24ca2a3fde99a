#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/view_model.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "texts/fill.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {

using namespace palette;

void draw_news_box(LauncherApp& app, const UiContext& ui) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float row_height = 20.0f;

    // Badge, latest version, and the policy line on the right.
    const ImVec2 bs = widgets::text_size(ui, 11.5f, app.status_texts().news_badge);
    const ImVec2 bmin(row.x, row.y + (row_height - bs.y - 2) * 0.5f);
    const ImVec2 bmax(bmin.x + bs.x + 12, bmin.y + bs.y + 2);
    dl->AddRectFilled(bmin, bmax, kBadgeRed, 2.0f);
    widgets::text_at(ui, dl, ImVec2(bmin.x + 6, bmin.y + 1), 11.5f, rgba(255, 240, 204), app.status_texts().news_badge);
    const std::string latest = widgets::fit_text(
        ui, 13.0f, texts::fill_in(app.status_texts().news_latest, texts::version_name(app.updater().latest_version, app.status_texts())),
        row.x + width - (bmax.x + 4), true);
    const ImVec2 ls = widgets::text_size(ui, 13.0f, latest, true);
    widgets::text_at(ui, dl, ImVec2(bmax.x + 4, row.y + (row_height - ls.y) * 0.5f), 13.0f, kBrightGold, latest, true);
    // The policy line takes what room the version leaves, shortened rather
    // than drawn over it, and left out when no more than a stub would show.
    const float room = row.x + width - (bmax.x + 4 + ls.x) - 12.0f;
    const std::string_view policy_text = app.status_texts().news_policy;
    const std::string policy = widgets::fit_text(ui, 11.0f, policy_text, room);
    if (room > 0 && (policy == policy_text || policy.size() > 8)) {
        const ImVec2 ps = widgets::text_size(ui, 11.0f, policy);
        widgets::text_at(ui, dl, ImVec2(row.x + width - ps.x, row.y + (row_height - ps.y) * 0.5f), 11.0f, kMuted, policy);
    }
    ImGui::Dummy(ImVec2(width, row_height));

    widgets::vspace(4);
    const ImVec2 sep = ImGui::GetCursorScreenPos();
    dl->AddLine(sep, ImVec2(sep.x + width, sep.y), kDarkLine);
    widgets::vspace(1 + 5);

    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("news_text", ImVec2(width, std::min(74.0f, ImGui::GetContentRegionAvail().y)), false);
    // However long the notice, the area holds its first 64 lines and draws
    // those in view.
    std::string text;
    for (const auto& line : news_lines(app.updater().notice, app.status_texts())) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    widgets::text_wrapped(ui, 12.5f, kParchment, text, 64);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

}  // namespace qor::app

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {

using namespace palette;

// The picture card shows the default poster, filling the card and cutting
// the picture evenly on two sides.
void draw_picture_card(LauncherApp& app, const UiContext& ui, ImVec2 size) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, kCardFill, 4.0f);
    if (app.poster_texture && app.poster_texture->width > 0 && app.poster_texture->height > 0) {
        const float tw = static_cast<float>(app.poster_texture->width);
        const float th = static_cast<float>(app.poster_texture->height);
        const float a = tw / th, r = size.x / size.y;
        ImVec2 uv0(0, 0), uv1(1, 1);
        if (a > r) {
            const float v = r * th;
            uv0.x = (tw - v) / 2 / tw;
            uv1.x = ((tw - v) / 2 + v) / tw;
        } else {
            const float v = tw / r;
            uv0.y = (th - v) / 2 / th;
            uv1.y = ((th - v) / 2 + v) / th;
        }
        dl->AddImageRounded(app.poster_texture->id, min, max, uv0, uv1, IM_COL32_WHITE, 4.0f);
    }
    dl->AddRectFilled(ImVec2(min.x, max.y - 54), max, rgba(10, 8, 5, 185), 4.0f, ImDrawFlags_RoundCornersBottom);
    const ImVec2 cmin(min.x + 12, min.y + 10), cmax(cmin.x + 158, cmin.y + 24);
    dl->AddRectFilled(cmin, cmax, rgba(16, 12, 8, 190), 3.0f);
    dl->AddRect(cmin, cmax, kBronzeLine, 3.0f);
    const ImVec2 ts = widgets::text_size(ui, 11.5f, status::kCardCaption);
    widgets::text_at(ui, dl, ImVec2(cmin.x + (158 - ts.x) * 0.5f, cmin.y + (24 - ts.y) * 0.5f), 11.5f, kBrightGold,
                     status::kCardCaption);
    dl->AddRect(min, max, kBronzeLine, 4.0f, 0, 1.5f);
    widgets::corner_brackets(dl, min, max, 12);
    ImGui::Dummy(size);
}

}  // namespace qor::app

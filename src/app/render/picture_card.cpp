/*
 * Draws the card that shows the chosen background picture or video frame, with its caption, a
 * scrollable strip of thumbnails and an image/video toggle. draw_picture_card paints the fill and
 * the image pieces, then a dark band along the bottom, then hands the strip and the toggle their
 * places on that band. The strip turns the toolkit's input into a StripInput, passes it through
 * step_strip with the app's stored strip state, and writes the result back through scroll_strip.
 * Each thumbnail, each toggle half and the card itself are recorded with widgets::record under a
 * label.
 */
#include <fmt/format.h>

#include "app/launcher_app.hpp"
#include "app/render/card_geometry.hpp"
#include "app/render/palette.hpp"
#include "app/render/thumbnail_strip.hpp"
#include "app/render/view_model.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {
namespace {

using namespace palette;
using config::BgMode;

// The toolkit counts wheel notches; one notch moves the strip by one thumbnail.
constexpr float kWheelNotch = kThumbnailStep;

ImVec2 top_left(const CardRect& r) { return ImVec2(r.x0, r.y0); }
ImVec2 bottom_right(const CardRect& r) { return ImVec2(r.x1, r.y1); }

void draw_image(ImDrawList* dl, const TextureRef& texture, const std::vector<ImagePiece>& pieces,
                const CardRect& card) {
    for (const ImagePiece& p : pieces) {
        const ImVec2 uv0(p.u0, p.v0), uv1(p.u1, p.v1);
        // Only a piece that covers exactly the card is rounded to match the card's 4-pixel
        // corners; a piece at any other rectangle is drawn square.
        if (p.at == card) {
            dl->AddImageRounded(texture.id, top_left(p.at), bottom_right(p.at), uv0, uv1, IM_COL32_WHITE, 4.0f);
        } else {
            dl->AddImage(texture.id, top_left(p.at), bottom_right(p.at), uv0, uv1);
        }
    }
}

// The strip's input for this frame, taken from the toolkit.
StripInput strip_input(bool window_hovered) {
    // The IsItem* queries below read the last submitted item, so this must be called right after
    // the strip's InvisibleButton.
    const ImGuiIO& io = ImGui::GetIO();
    StripInput in;
    // The pointer is passed on while the strip is held even after it leaves the window, so a drag
    // keeps tracking; otherwise the fields keep StripInput's defaults.
    if (window_hovered || ImGui::IsItemActive()) {
        in.pointer_x = io.MousePos.x;
        in.pointer_y = io.MousePos.y;
    }
    // Vertical and horizontal wheel movement add together: one notch of 1.0 becomes kThumbnailStep
    // pixels, and step_strip subtracts it from the offset, which moves the strip toward its start.
    if (window_hovered) in.wheel = (io.MouseWheel + io.MouseWheelH) * kWheelNotch;
    in.pressed = ImGui::IsItemActivated();
    in.held = ImGui::IsItemActive();
    in.released = ImGui::IsItemDeactivated();
    // The pointer's movement is always passed on; step_strip only uses it during a held drag.
    in.move_x = io.MouseDelta.x;
    return in;
}

void draw_strip(LauncherApp& app, const UiContext& ui, ImDrawList* dl, const CardRect& card) {
    const bool video = app.config().bg_mode == BgMode::Video;
    const BackgroundState& bg = app.media().state;
    const auto& thumbs = video ? bg.video_thumbs : bg.picture_thumbs;
    const StripLayout layout = StripLayout::for_card(card, thumbs.size());
    const CardRect& a = layout.area;

    // Still hovered while the strip itself holds the pointer (its own drag).
    const bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImGui::SetCursorScreenPos(top_left(a));
    // The invisible button covers the strip's area so that the toolkit tracks press, hold and
    // release on it.
    ImGui::InvisibleButton("##thumbnail_strip", ImVec2(a.width(), a.height()));
    const StripInput in = strip_input(window_hovered);
    const StripStep step = step_strip(bg.strip, in, layout);
    // The stepped state is written back on every frame, even a frame without input, so that
    // inertia keeps moving the strip.
    app.scroll_strip(step.state);
    if (step.clicked) app.select_background(*step.clicked);

    const float offset = bg.strip.offset;
    const std::size_t selected = video ? bg.selected_video : bg.selected_picture;
    const auto hovered = window_hovered ? layout.item_at(in.pointer_x, in.pointer_y, offset) : std::nullopt;
    dl->PushClipRect(top_left(a), bottom_right(a), true);
    // Thumbnails lying wholly outside the area are skipped; the clip rectangle trims the ones that
    // are partly inside it.
    for (std::size_t i = 0; i < thumbs.size(); ++i) {
        const float left = layout.item_left(i, offset);
        if (left + kThumbnailWidth < a.x0 || left > a.x1) continue;
        const ImVec2 min(left, a.y0), max(left + kThumbnailWidth, a.y1);
        // A thumbnail without a texture is drawn as a rounded placeholder in the card colour.
        if (thumbs[i]) {
            dl->AddImage(thumbs[i]->id, min, max);
        } else {
            dl->AddRectFilled(min, max, kCardFill, 3.0f);
        }
        // The selected outline, 2 pixels of bright gold, takes precedence over the hover outline.
        if (i == selected) {
            dl->AddRect(min, max, kBrightGold, 3.0f, 0, 2.0f);
        } else if (hovered == i) {
            dl->AddRect(min, max, kGold, 3.0f);
        } else {
            dl->AddRect(min, max, kDarkLine, 3.0f);
        }
        // The label is, for example, "thumb_3" or "video_thumb_3".
        widgets::record(ui, fmt::format("{}{}", video ? "video_thumb_" : "thumb_", i), min, max);
    }
    dl->PopClipRect();
}

void draw_mode_toggle(LauncherApp& app, const UiContext& ui, ImDrawList* dl, const CardRect& card) {
    // The box is 90 by 24, ending 10 pixels from the card's right edge and 15 from its bottom; the
    // strip ends 114 pixels from the right, which leaves a 14-pixel gap.
    const ImVec2 min(card.x1 - 100, card.y1 - 39), max(min.x + 90, min.y + 24);
    dl->AddRectFilled(min, max, rgba(24, 18, 12), 3.0f);
    dl->AddRect(min, max, kBronzeLine, 3.0f);
    const float half = (max.x - min.x) * 0.5f;
    const struct {
        BgMode mode;
        std::string_view label;
        const char* id;
    } halves[] = {{BgMode::Image, app.texts()[texts::Text::ModeImage], "##mode_image"},
                  {BgMode::Video, app.texts()[texts::Text::ModeVideo], "##mode_video"}};
    for (std::size_t i = 0; i < 2; ++i) {
        // Each half is 45 pixels wide: i = 0 starts at min.x and i = 1 starts at min.x + 45.
        const ImVec2 hmin(min.x + half * static_cast<float>(i), min.y), hmax(hmin.x + half, max.y);
        const bool current = app.config().bg_mode == halves[i].mode;
        // Inset by one pixel so that the bronze outline stays visible around the highlight.
        if (current) dl->AddRectFilled(ImVec2(hmin.x + 1, hmin.y + 1), ImVec2(hmax.x - 1, hmax.y - 1), kEmberOrange, 2.0f);
        const ImVec2 ts = widgets::text_size(ui, 11.0f, halves[i].label);
        // Flooring puts the label on whole pixels.
        widgets::text_at(ui, dl, ImVec2(std::floor(hmin.x + (half - ts.x) * 0.5f), std::floor(hmin.y + (24 - ts.y) * 0.5f)),
                         11.0f, current ? IM_COL32_WHITE : kMuted, halves[i].label);
        ImGui::SetCursorScreenPos(hmin);
        // Clicking the current mode's half also calls set_background_mode.
        if (ImGui::InvisibleButton(halves[i].id, ImVec2(half, 24))) app.set_background_mode(halves[i].mode);
        widgets::record(ui, halves[i].label, hmin, hmax);
    }
}

}  // namespace

void draw_picture_card(LauncherApp& app, const UiContext& ui, ImVec2 size) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const CardRect card{min.x, min.y, max.x, max.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto picture = card_picture(app);
    const auto pieces = picture ? fill_pieces(app.config().bg_fill_mode, card, static_cast<float>(picture->texture.width),
                                              static_cast<float>(picture->texture.height))
                                : std::vector<ImagePiece>{};
    // An opaque picture over the whole card hides the fill: not painting it
    // saves a third of the card's work for every video frame.
    const bool hidden = picture && picture->opaque && pieces.size() == 1 && pieces[0].at == card;
    // The card fill is skipped only when the picture hides it completely.
    if (!hidden) dl->AddRectFilled(min, max, kCardFill, 4.0f);
    if (picture) draw_image(dl, picture->texture, pieces, card);

    // A translucent band 54 pixels tall sits behind the strip (44 to 10 pixels above the bottom)
    // and behind the toggle.
    dl->AddRectFilled(ImVec2(min.x, max.y - 54), max, rgba(10, 8, 5, 185), 4.0f, ImDrawFlags_RoundCornersBottom);
    // The caption box is 158 by 24, inset 12 and 10 pixels, with the text centred in it.
    const ImVec2 cmin(min.x + 12, min.y + 10), cmax(cmin.x + 158, cmin.y + 24);
    dl->AddRectFilled(cmin, cmax, rgba(16, 12, 8, 190), 3.0f);
    dl->AddRect(cmin, cmax, kBronzeLine, 3.0f);
    const ImVec2 ts = widgets::text_size(ui, 11.5f, app.status_texts().card_caption);
    widgets::text_at(ui, dl, ImVec2(cmin.x + (158 - ts.x) * 0.5f, cmin.y + (24 - ts.y) * 0.5f), 11.5f, kBrightGold,
                     app.status_texts().card_caption);
    draw_strip(app, ui, dl, card);
    draw_mode_toggle(app, ui, dl, card);
    // The outline and the brackets are drawn last so that they sit over the image's edges.
    dl->AddRect(min, max, kBronzeLine, 4.0f, 0, 1.5f);
    widgets::corner_brackets(dl, min, max, 12);
    // The window redraws only this rectangle when nothing but the video frame changed.
    widgets::record(ui, kPictureCardLabel, min, max);

    // The strip and the toggle moved the cursor, so it is put back at the top-left corner, and the
    // Dummy reserves the card's size for the layout that follows.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(size);
}

}  // namespace qor::app

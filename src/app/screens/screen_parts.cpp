/*
 * Draws two pieces that screens share: the spacing and double separator under a header, and a
 * back-and-submit button row that reports which button was clicked.
 */
#include "app/screens/screen_parts.hpp"

#include "app/render/widgets.hpp"

namespace qor::app::screens {

void header_rule() {
    widgets::vspace(8);
    widgets::double_separator();
    widgets::vspace(10);
}

RowClick back_and_submit(const UiContext& ui, std::string_view back, std::string_view submit, bool submit_enabled) {
    RowClick click = RowClick::None;
    if (widgets::secondary_button(ui, back)) click = RowClick::Back;
    ImGui::SameLine(0, 10);
    // Submit is checked last, so if both buttons report a click in one frame, Submit wins.
    if (widgets::primary_button(ui, submit, submit_enabled)) click = RowClick::Submit;
    return click;
}

}  // namespace qor::app::screens

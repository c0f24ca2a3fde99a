/*
 * Draws the login column from top to bottom. That is a heading, a server card showing whether a
 * server is configured, the username and password fields, and a remember-password row with a
 * status word on its right. Below come the main action button, whose label, enabled state and
 * action come from action_button_state, an optional secondary button and three links to the other
 * screens. Button presses pass through run, which maps each ButtonAction to one LauncherApp call.
 * Hand-drawn parts use screen coordinates on the window draw list and log their rectangles with
 * widgets::record.
 */
#include <algorithm>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/view_model.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "app/screens/screen_parts.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {
namespace {

using namespace palette;
using texts::Text;

// ButtonAction::None calls nothing, so a button that yields it is inert.
void run(LauncherApp& app, ButtonAction action) {
    switch (action) {
        case ButtonAction::EnterGame: app.sign_in(); break;
        case ButtonAction::UpdateNow: app.start_patch_run(); break;
        case ButtonAction::PauseDownload: app.pause_download(); break;
        case ButtonAction::PauseRepair: app.pause_repair(); break;
        case ButtonAction::StartDownload: app.start_full_download(); break;
        case ButtonAction::RecheckUpdates: app.start_update_check(); break;
        case ButtonAction::None: break;
    }
}

// The card is painted straight into the draw list at the cursor. Only the final Dummy reserves its
// space, so layout advances by exactly the card height afterwards.
void server_card(LauncherApp& app, const UiContext& ui) {
    const bool configured = app.server_configured();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // 8 px margins above and below a 36 px body give 52 px.
    const float height = 8 + 36 + 8;
    const ImVec2 max(min.x + width, min.y + height);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, rgba(12, 9, 7), 4.0f);
    dl->AddRect(min, max, kBronzeLine, 4.0f);

    const float x = min.x + 12;
    const float mid = min.y + height * 0.5f;
    dl->AddCircleFilled(ImVec2(x + 5, mid), 4.2f, configured ? kSignalGreen : kAmber, 16);
    // The text starts 4 px past the status dot, whose centre is at x + 5 with radius 4.2.
    const float tx = x + 10 + 4;
    widgets::text_at(ui, dl, ImVec2(tx, min.y + 8), 13.0f, kHeadingLight, app.status_texts().server_card_title, true);

    const std::string_view badge = configured ? app.status_texts().badge_healthy : app.status_texts().badge_unconfigured;
    const ImVec2 bs = widgets::text_size(ui, 11.0f, badge);
    // The badge is right-aligned 12 px in from the card edge and centred on mid. It pads its text
    // by 2 px vertically and 14 px in total horizontally, 7 px on the left where the text starts.
    const ImVec2 bmax(max.x - 12, mid + bs.y * 0.5f + 2);
    const ImVec2 bmin(bmax.x - bs.x - 14, mid - bs.y * 0.5f - 2);
    dl->AddRectFilled(bmin, bmax, configured ? rgba(18, 42, 26, 225) : rgba(54, 34, 12, 225), 3.0f);
    dl->AddRect(bmin, bmax, configured ? kSignalGreen : kWarningYellow, 3.0f);
    widgets::text_at(ui, dl, ImVec2(bmin.x + 7, bmin.y + 2), 11.0f, configured ? kSignalGreen : kWarningYellow, badge);
    widgets::record(ui, badge, bmin, bmax);

    // The address stops short of the badge.
    const std::string gateway =
        widgets::fit_text(ui, 11.0f, std::string(app.status_texts().gateway_prefix) + gateway_text(app.config().server_url, app.status_texts()),
                          std::max(bmin.x - 8 - tx, 0.0f));
    // The gateway line sits 20 px below the title. The width passed to fit_text is clamped at zero
    // when the badge leaves no room.
    widgets::text_at(ui, dl, ImVec2(tx, min.y + 8 + 20), 11.0f, kMuted, gateway);
    // Logged with a fixed 200 by 14 rectangle rather than the text's measured width.
    widgets::record(ui, gateway, ImVec2(tx, min.y + 28), ImVec2(tx + 200, min.y + 42));
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

void draw_login_screen(LauncherApp& app, const UiContext& ui) {
    const auto& t = app.texts();
    widgets::text_centered(ui, 19.5f, kBrightGold, app.status_texts().login_heading, true);
    widgets::vspace(2);
    widgets::text_centered(ui, 11.5f, kMuted, app.status_texts().login_subheading);
    screens::header_rule();

    server_card(app, ui);
    widgets::vspace(10);
    // The notice appears only while no server is configured, pushing the fields down by its
    // height.
    if (!app.server_configured()) {
        widgets::notice_box(ui, t[Text::ServerNotConfiguredNotice]);
        widgets::vspace(8);
    }
    widgets::labelled_field(ui, t[Text::UsernameLabel], t[Text::LoginUsernameHint], app.login_fields().username);
    widgets::vspace(10);
    widgets::labelled_field(ui, t[Text::PasswordLabel], t[Text::LoginPasswordHint], app.login_fields().password, true);
    widgets::vspace(8);

    // Remember-password box and, on the right, the status word.
    {
        // Saved so the label and the status word, placed after SameLine, align with the checkbox's
        // top.
        const float row_top = ImGui::GetCursorPosY();
        ImGui::PushStyleColor(ImGuiCol_FrameBg, rgba(12, 9, 7));
        ImGui::PushStyleColor(ImGuiCol_CheckMark, kGold);
        ImGui::PushStyleColor(ImGuiCol_Border, kBronzeLine);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
        // A box about as tall as the 13-point label beside it.
        ImGui::SetWindowFontScale(13.0f / (ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale));
        ImGui::Checkbox("##remember", &app.login_fields().remember_password);
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(3);
        widgets::record(ui, t[Text::RememberPassword], ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::SameLine(0, 6);
        ImGui::SetCursorPosY(row_top);
        widgets::text(ui, 13.0f, kParchment, t[Text::RememberPassword]);
        // The checkbox's own label is hidden, so a click on this text toggles the same flag by
        // hand.
        if (ImGui::IsItemClicked()) app.login_fields().remember_password = !app.login_fields().remember_password;
        const StatusWord word = status_word(app);
        const ImVec2 ws = widgets::text_size(ui, 11.5f, word.word);
        ImGui::SameLine();
        // Right-aligned by placing the word at the content region's right edge minus its measured
        // width, 1 px lower than the row top.
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - ws.x, row_top + 1));
        widgets::text(ui, 11.5f, rgba(word.r, word.g, word.b), word.word);
        widgets::record(ui, "status_word", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // Guarantees the row at least 18 px of height even if its items ended higher.
        ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), row_top + 18));
    }

    widgets::vspace(14);
    const ActionButtonState action = action_button_state(app);
    if (widgets::action_button(ui, action.label, action.enabled)) run(app, action.action);
    // Enter counts as a click while the enter-game button is enabled.
    if (action.action == ButtonAction::EnterGame && action.enabled && !app.account().page.dialog_open && widgets::enter_pressed()) {
        app.sign_in();
    }
    // The secondary button exists only when secondary_button_state returns a value. It fills the
    // width at 32 px high.
    if (auto secondary = secondary_button_state(app)) {
        widgets::vspace(8);
        if (widgets::secondary_button(ui, secondary->label, ImGui::GetContentRegionAvail().x, 32)) {
            run(app, secondary->action);
        }
    }
    if (app.account().page.pending_op == PendingOp::SigningIn) {
        widgets::vspace(8);
        const std::string_view signing = t[Text::SigningIn];
        // The row is the 16 px spinner, a 6 px gap and the text. Shifting the cursor by half the
        // leftover width centres the pair.
        const float w = 16 + 6 + widgets::text_size(ui, 12.5f, signing).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - w) * 0.5f);
        widgets::spinner(8, kGold);
        ImGui::SameLine(0, 6);
        widgets::text(ui, 12.5f, kGold, signing);
    }

    widgets::vspace(14);
    widgets::double_separator();
    widgets::vspace(10);
    // Three equal columns, e.g. 640 / 3 ≈ 213 px each. Each link is centred in its column, and all
    // share one top, so they sit on a single row.
    const float column = ImGui::GetContentRegionAvail().x / 3.0f;
    const float left = ImGui::GetCursorPosX();
    const std::string_view links[] = {t[Text::RegisterLink], t[Text::ChangePasswordLink], t[Text::SettingsLink]};
    const Screen targets[] = {Screen::Register, Screen::ChangePassword, Screen::Settings};
    const float top = ImGui::GetCursorPosY();
    for (int i = 0; i < 3; ++i) {
        const float w = widgets::text_size(ui, 12.5f, links[i]).x;
        ImGui::SetCursorPos(ImVec2(left + column * static_cast<float>(i) + (column - w) * 0.5f, top));
        if (widgets::link(ui, links[i])) app.switch_screen(targets[i]);
    }
    // The page message, such as a sign-in result, goes last, below the links.
    if (app.account().page.message) {
        widgets::vspace(8);
        widgets::message_box(ui, *app.account().page.message, app.account().page.message_is_error);
    }
}

}  // namespace qor::app

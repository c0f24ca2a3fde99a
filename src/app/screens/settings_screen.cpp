/*
 * Draws the settings screen: a title, a notice while no server is configured, a scrolling list of
 * edit fields, an optional message box, and Back, Clear and Save buttons. Each field edits its
 * buffer in app.settings_fields() directly, and Clear and Save act through the app's
 * clear_settings and save_settings. The field area's height is measured at the end of each frame
 * and kept in ImGui's state storage. The next frame sizes the child window from that value, less
 * whatever room the message box needs.
 */
#include <algorithm>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "app/render/widgets.hpp"
#include "app/render/window_view.hpp"
#include "app/screens/screen_parts.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {

using namespace palette;
using texts::Text;

void draw_settings_screen(LauncherApp& app, const UiContext& ui) {
    const auto& t = app.texts();
    widgets::text_centered(ui, 18.5f, kBrightGold, t[Text::SettingsTitle], true);
    screens::header_rule();
    if (!app.server_configured()) {
        widgets::notice_box(ui, t[Text::FirstLaunchNotice]);
        widgets::vspace(10);
    }

    // buffer points into app.settings_fields(), so labelled_field writes the player's edits there;
    // password is passed on as labelled_field's last argument.
    struct Field {
        std::string_view label, hint, help;
        std::string* buffer;
        bool password = false;
    };
    // The hints are held in named strings because Field stores string_views. A temporary string
    // here would be destroyed before the fields are drawn.
    const std::string update_hint = config::AppConfig::default_update_api_url();
    const std::string manifest_hint = config::AppConfig::default_manifest_url();
    const Field fields[] = {
        {t[Text::ServerUrlLabel], t[Text::ServerUrlHint], t[Text::ServerUrlHelp], &app.settings_fields().server_url},
        {t[Text::AesKeyLabel], t[Text::AesKeyHint], t[Text::AesKeyHelp], &app.settings_fields().aes_key},
        {app.status_texts().update_url_label, update_hint, app.status_texts().update_url_help, &app.settings_fields().update_url},
        {app.status_texts().manifest_url_label, manifest_hint, app.status_texts().manifest_url_help, &app.settings_fields().manifest_url},
        {app.status_texts().download_limit_label, "0", app.status_texts().download_limit_help, &app.settings_fields().download_limit},
        {app.status_texts().proxy_label, "socks5h://127.0.0.1:1080", app.status_texts().proxy_help, &app.settings_fields().proxy},
        {app.status_texts().proxy_password_label, "", app.status_texts().proxy_password_help, &app.settings_fields().proxy_password,
         true},
    };
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // As tall as the fields need (measured last frame), at most 315. The
    // message box below it takes its room from this area, so the buttons
    // stay where they are when a message comes or goes.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID content_key = ImGui::GetID("settings_fields_height");
    // 315 is used until a frame has measured the fields.
    const float content = storage->GetFloat(content_key, 315.0f);
    constexpr int kMessageLines = 4;
    const float message_height =
        app.account().page.message ? 8 + widgets::message_box_height(ui, *app.account().page.message, kMessageLines) : 0.0f;
    // Takes the smallest of the measured height, the 315 cap and the remaining space minus 80. For
    // example, content 500 with 400 available gives min(500, 315, 320) = 315.
    const float fields_height = std::min({content, 315.0f, ImGui::GetContentRegionAvail().y - 80});
    // The message box's room comes out of the field area, floored at 40 px so the child never
    // collapses. For example, 315 with a message_height of 72 gives a 243 px child.
    ImGui::BeginChild("settings_fields", ImVec2(width, std::max(fields_height - message_height, 40.0f)), false);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) widgets::vspace(10);
        widgets::labelled_field(ui, fields[i].label, fields[i].hint, *fields[i].buffer, fields[i].password);
        widgets::vspace(3);
        widgets::text_wrapped(ui, 11.0f, kMuted, fields[i].help);
    }
    // The cursor's Y inside the child after the last help text is the full content height,
    // whatever the scroll position. It is stored for the next frame's sizing.
    const float used = ImGui::GetCursorPosY();
    ImGui::EndChild();
    storage->SetFloat(content_key, used);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    if (app.account().page.message) {
        widgets::vspace(8);
        widgets::message_box(ui, *app.account().page.message, app.account().page.message_is_error, kMessageLines);
    }
    widgets::vspace(10);
    widgets::double_separator();
    widgets::vspace(10);
    if (widgets::secondary_button(ui, t[Text::Back])) app.switch_screen(Screen::Login);
    ImGui::SameLine(0, 6);
    if (widgets::secondary_button(ui, t[Text::Clear])) app.clear_settings();
    ImGui::SameLine(0, 6);
    const bool enabled = app.save_settings_enabled();
    // Enter also saves, but only when Save is enabled and no dialog is open, so an Enter meant for
    // a dialog does not save as well.
    if (widgets::primary_button(ui, t[Text::Save], enabled) || (enabled && !app.account().page.dialog_open && widgets::enter_pressed())) {
        app.save_settings();
    }
}

}  // namespace qor::app

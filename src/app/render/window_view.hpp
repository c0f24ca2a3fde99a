#pragma once

#include <string_view>

#include "app/render/ui_context.hpp"

namespace qor::app {

class LauncherApp;

inline constexpr float kWindowWidth = 1060.0f;
inline constexpr float kWindowHeight = 640.0f;
inline constexpr float kTitleBarHeight = 44.0f;
inline constexpr float kBottomBarHeight = 84.0f;
// The widget log's name of the picture card's rectangle.
inline constexpr std::string_view kPictureCardLabel = "picture_card";

// Draws the whole window for one frame; clicks run the app's actions.
void draw_window(LauncherApp& app, const UiContext& ui);

// The parts of the window, each drawn into the current panel.
void draw_title_bar(LauncherApp& app, const UiContext& ui);
void draw_status_bar(LauncherApp& app, const UiContext& ui);
void draw_news_box(LauncherApp& app, const UiContext& ui);
void draw_picture_card(LauncherApp& app, const UiContext& ui, ImVec2 size);
void draw_close_dialog(LauncherApp& app, const UiContext& ui);
void draw_progress_bar(const LauncherApp& app, ImVec2 size);

// The four screens of the right column.
void draw_login_screen(LauncherApp& app, const UiContext& ui);
void draw_register_screen(LauncherApp& app, const UiContext& ui);
void draw_change_password_screen(LauncherApp& app, const UiContext& ui);
void draw_settings_screen(LauncherApp& app, const UiContext& ui);

}  // namespace qor::app

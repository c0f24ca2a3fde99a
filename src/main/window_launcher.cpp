#include "main/window_launcher.hpp"

#include "app/render/window_view.hpp"
#include "main/native_window.hpp"

namespace qor::native_window {

ImDrawData* LauncherFrame::lay_out(app::WindowControl& control) {
    ImGui::NewFrame();
    session_.draw(launcher_, &control);
    ImGui::Render();
    return ImGui::GetDrawData();
}

const app::WidgetRecord* LauncherFrame::video_card() const { return session_.widgets().find(app::kPictureCardLabel); }

void create_ui_context() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;
    app::apply_launcher_style();
}

void run_launcher(LauncherWindow& window, FrameClock::time_point started) {
    app::AppServices services = app::AppServices::for_this_process();
    services.textures = &window.textures();
    // Players and the poster's decoder wake the loop from their threads.
    services.wake = [&window] { window.wake(); };
    std::unique_ptr<app::UiSession> session;
    services.install_fonts = [&session] {
        session = std::make_unique<app::UiSession>(
            app::FontLibrary::load(app::cjk_font_groups(), app::base_font_group()));
    };
    auto created = app::LauncherApp::create(std::move(services));
    if (!created) exit_fatally(created.error());
    std::unique_ptr<app::LauncherApp> launcher = std::move(*created);

    LauncherFrame frame(*launcher, *session);
    window.show(&frame);
    run_frame_loop(window, frame, started);
    window.show(nullptr);
    launcher.reset();  // stops every background task
}

}  // namespace qor::native_window

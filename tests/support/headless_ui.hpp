#pragma once

#include <imgui.h>

#include <stdexcept>
#include <string>

#include "app/launcher_app.hpp"
#include "app/render/ui_session.hpp"

namespace qor::testing {

// More vertices in a draw list since its last offset than 16-bit indices
// reach end the process in ImGui::Render() (an assertion of the toolkit,
// "Too many vertices in ImDrawList using 16-bit indices"); between
// ImGui::EndFrame() and ImGui::Render() this throws std::runtime_error
// naming the window instead, so a test reports it.
void check_draw_list_limits();

// Window commands, remembered so tests can check what the title bar asked for.
struct RecordingWindow : app::WindowControl {
    int closes = 0, minimises = 0, drags = 0;
    void close() override { ++closes; }
    void minimise() override { ++minimises; }
    void start_drag() override { ++drags; }
};

// An ImGui context with the launcher's real fonts and screens but no
// renderer: frames are built and their draw data discarded. The draw lists
// are held to the limits of the window's renderers, and the display can be
// a dense one (`pixels_per_point`), as the window's back ends set it up.
class HeadlessUi {
public:
    static constexpr int kEnterKey = 257;
    static constexpr int kTabKey = 258;

    explicit HeadlessUi(float pixels_per_point = 1.0f) {
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1060, 640);
        // As the OpenGL 3 and Direct3D 11 renderers declare: a draw list may
        // start its indices again at an offset, but indices stay 16 bits.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_KeyPadEnter] = kEnterKey + 1;
        io.KeyMap[ImGuiKey_Tab] = kTabKey;
        app::apply_launcher_style();
        session_ = std::make_unique<app::UiSession>(
            app::FontLibrary::load(app::cjk_font_groups(), app::base_font_group()));
        set_pixels_per_point(pixels_per_point);
    }
    ~HeadlessUi() { ImGui::DestroyContext(context_); }

    app::UiSession& session() { return *session_; }

    // The window moved to a display of another density.
    void set_pixels_per_point(float pixels_per_point) {
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
        session_->set_pixel_scale(pixels_per_point);
    }
    app::WidgetLog& widgets() { return session_->widgets(); }
    RecordingWindow& window() { return window_; }

    void frame(app::LauncherApp& app) {
        if (session_->prepare_fonts(app)) {
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        }
        ImGui::NewFrame();
        session_->draw(app, &window_);
        ImGui::EndFrame();
        check_draw_list_limits();
        ImGui::Render();
    }

    // Runs the frame logic and a drawn frame, like the window does.
    void step(app::LauncherApp& app) {
        app.update_frame();
        frame(app);
    }

    void press_enter(app::LauncherApp& app) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kEnterKey] = true;
        frame(app);
        io.KeysDown[kEnterKey] = false;
        frame(app);
    }

    const app::WidgetRecord& widget(const std::string& label) {
        const auto* r = widgets().find(label);
        if (!r) throw std::runtime_error("no widget labelled " + label);
        return *r;
    }

    void click(app::LauncherApp& app, const std::string& label) {
        frame(app);  // the layout may have moved since the last frame
        const auto& r = widget(label);
        const ImVec2 centre((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre;
        frame(app);
        io.MouseDown[0] = true;
        frame(app);
        io.MouseDown[0] = false;
        frame(app);
        io.MousePos = ImVec2(-1, -1);
        frame(app);
    }

    // Pointer steps, each followed by a frame (the toolkit sees input per frame).
    void move_to(app::LauncherApp& app, ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        frame(app);
    }
    void press(app::LauncherApp& app) {
        ImGui::GetIO().MouseDown[0] = true;
        frame(app);
    }
    void release(app::LauncherApp& app) {
        ImGui::GetIO().MouseDown[0] = false;
        frame(app);
    }
    void wheel(app::LauncherApp& app, float notches) {
        ImGui::GetIO().MouseWheel = notches;
        frame(app);
    }
    static ImVec2 centre_of(const app::WidgetRecord& r) {
        return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
    }

    // Clicks into a text field and types.
    void type(app::LauncherApp& app, const std::string& label, const std::string& utf8) {
        click(app, label);
        ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
        frame(app);
        frame(app);
    }

private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<app::UiSession> session_;
    RecordingWindow window_;
};

}  // namespace qor::testing

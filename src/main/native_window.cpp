#include "main/native_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/launcher_app.hpp"
#include "app/render/palette.hpp"
#include "log/log.hpp"
#include "main/back_buffer_probe.hpp"
#include "main/first_frame.hpp"
#include "main/window_launcher.hpp"
#include "app/render/ui_session.hpp"
#include "app/render/window_view.hpp"
#include "texts/status_texts.hpp"
#include "app/texture_store.hpp"

namespace qor::shell {
namespace {

// Named OpenGL textures, replaced in place when uploaded again.
class GlTextureStore final : public app::TextureStore {
public:
    ~GlTextureStore() override {
        for (auto& [name, texture] : textures_) glDeleteTextures(1, &texture.id);
    }

    std::optional<app::TextureRef> upload(std::string_view name, const image::RgbaImage& pixels) override {
        if (pixels.width <= 0 || pixels.height <= 0) return std::nullopt;
        Texture& t = textures_[std::string(name)];
        const bool fresh = t.id == 0;
        if (fresh) glGenTextures(1, &t.id);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (!fresh && t.width == pixels.width && t.height == pixels.height) {
            // A video frame replacing the last one: same storage, new pixels.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.pixels.data());
        } else {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F /* GL_CLAMP_TO_EDGE */);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.pixels.data());
            t.width = pixels.width;
            t.height = pixels.height;
        }
        return app::TextureRef{reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.id)), pixels.width, pixels.height};
    }

    void release(std::string_view name) override {
        auto it = textures_.find(std::string(name));
        if (it == textures_.end()) return;
        glDeleteTextures(1, &it->second.id);
        textures_.erase(it);
    }

private:
    struct Texture {
        GLuint id = 0;
        int width = 0, height = 0;
    };
    std::map<std::string, Texture> textures_;
};

// Window commands of the custom title bar, and the drag that follows the
// pointer until the button is released.
class GlfwWindowControl final : public app::WindowControl {
public:
    explicit GlfwWindowControl(GLFWwindow* w) : window_(w) {}

    void close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
    void minimise() override { glfwIconifyWindow(window_); }
    void start_drag() override {
        dragging_ = true;
        drag_origin_ = screen_cursor();
        glfwGetWindowPos(window_, &window_origin_x_, &window_origin_y_);
    }

    bool dragging() const { return dragging_; }

    void follow_drag() {
        if (!dragging_) return;
        if (glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
            dragging_ = false;
            return;
        }
        const auto [x, y] = screen_cursor();
        glfwSetWindowPos(window_, window_origin_x_ + static_cast<int>(x - drag_origin_.first),
                         window_origin_y_ + static_cast<int>(y - drag_origin_.second));
    }

private:
    std::pair<double, double> screen_cursor() const {
        double cx = 0, cy = 0;
        int wx = 0, wy = 0;
        glfwGetCursorPos(window_, &cx, &cy);
        glfwGetWindowPos(window_, &wx, &wy);
        return {wx + cx, wy + cy};
    }

    GLFWwindow* window_;
    bool dragging_ = false;
    std::pair<double, double> drag_origin_;
    int window_origin_x_ = 0, window_origin_y_ = 0;
};

std::string last_glfw_error;

void remember_glfw_error(int code, const char* description) {
    last_glfw_error = std::string(description ? description : "unknown error") + " (GLFW error " + std::to_string(code) + ")";
}

// Input arrived: draw a few frames so hover and press states settle.
int settle_frames = 0;
void note_input(GLFWwindow*) { settle_frames = 3; }

// Draws the part of a frame inside [min, max] over what the back buffer
// holds: the rectangle is cleared to the background and every draw command
// clipped to it (for good: the same frame may be drawn this way again).
void redraw_only(ImDrawData* data, ImVec2 min, ImVec2 max, int framebuffer_height) {
    const ImVec2 scale = data->FramebufferScale;
    min = ImVec2(std::floor(min.x), std::floor(min.y));
    max = ImVec2(std::ceil(max.x), std::ceil(max.y));
    // Lists with nothing inside the rectangle are left out, so their vertices
    // are not even sent to the renderer.
    ImVector<ImDrawList*> inside;
    ImDrawData part = *data;
    part.TotalVtxCount = part.TotalIdxCount = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        ImDrawList* list = data->CmdLists[l];
        bool any = false;
        for (ImDrawCmd& cmd : list->CmdBuffer) {
            cmd.ClipRect = ImVec4(std::max(cmd.ClipRect.x, min.x), std::max(cmd.ClipRect.y, min.y),
                                  std::min(cmd.ClipRect.z, max.x), std::min(cmd.ClipRect.w, max.y));
            any = any || (cmd.ClipRect.z > cmd.ClipRect.x && cmd.ClipRect.w > cmd.ClipRect.y);
        }
        if (!any) continue;
        inside.push_back(list);
        part.TotalVtxCount += list->VtxBuffer.Size;
        part.TotalIdxCount += list->IdxBuffer.Size;
    }
    part.CmdLists = inside.Data;
    part.CmdListsCount = inside.Size;
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<int>(min.x * scale.x), framebuffer_height - static_cast<int>(max.y * scale.y),
              static_cast<int>((max.x - min.x) * scale.x), static_cast<int>((max.y - min.y) * scale.y));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&part);
}

}  // namespace

std::expected<void, std::string> run_launcher_window(const image::RgbaImage& icon,
                                                    std::chrono::steady_clock::time_point started) {
    glfwSetErrorCallback(&remember_glfw_error);
    if (!glfwInit()) return std::unexpected("could not initialise the windowing system: " + last_glfw_error);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(app::kWindowWidth), static_cast<int>(app::kWindowHeight),
                                          std::string(texts::status::kWindowTitle).c_str(), nullptr, nullptr);
    if (!window) {
        const std::string reason = "could not create the window or its OpenGL 3.3 context: " + last_glfw_error;
        glfwTerminate();
        return std::unexpected(reason);
    }
    GLFWimage glfw_icon{icon.width, icon.height, const_cast<unsigned char*>(icon.pixels.data())};
    glfwSetWindowIcon(window, 1, &glfw_icon);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    // Count input before the toolkit's own handlers run (they chain to ours).
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_input(w); });

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep an idle window busy
    app::apply_launcher_style();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
        return std::unexpected(std::string("could not initialise the OpenGL 3 renderer"));
    }

    {
        GlTextureStore textures;
        std::unique_ptr<app::UiSession> session;
        // Players and the poster's decoder wake the loop from their threads.
        auto created = create_window_launcher(textures, [] { glfwPostEmptyEvent(); }, session);
        if (!created) exit_fatally(created.error());
        std::unique_ptr<app::LauncherApp> launcher = std::move(*created);
        GlfwWindowControl control(window);

        app::RepaintRequest repaint{true, std::nullopt, app::RepaintRequest::Redraw::Everything};
        BackBufferProbe back_buffer;
        FirstFrameLog first_frame(started);
        while (!glfwWindowShouldClose(window)) {
            const bool busy_frame = repaint.immediately || settle_frames > 0 || control.dragging() ||
                                    session->fonts_pending();
            if (busy_frame) {
                // About 60 frames a second while something is happening, even
                // where swapping buffers does not wait for the display.
                glfwWaitEventsTimeout(1.0 / 60.0);
            } else if (repaint.after) {
                glfwWaitEventsTimeout(std::chrono::duration<double>(*repaint.after).count());
            } else {
                glfwWaitEvents();
            }
            const bool settling = settle_frames > 0;
            if (settle_frames > 0) --settle_frames;
            control.follow_drag();

            repaint = launcher->update_frame();
            using Redraw = app::RepaintRequest::Redraw;
            const bool quiet = !settling && !control.dragging() && !session->fonts_pending();
            // Woken only to schedule the next video frame: nothing to draw.
            if (quiet && repaint.redraw == Redraw::Nothing) continue;

            int fb_w = 0, fb_h = 0;
            glfwGetFramebufferSize(window, &fb_w, &fb_h);
            glViewport(0, 0, fb_w, fb_h);
            const ImVec4 background = ImGui::ColorConvertU32ToFloat4(app::palette::kCentreFill);
            glClearColor(background.x, background.y, background.z, 1.0f);
            const app::WidgetRecord* card = session->widgets().find(app::kPictureCardLabel);
            ImDrawData* last_frame = ImGui::GetDrawData();
            if (quiet && repaint.redraw == Redraw::VideoFrame && last_frame && card &&
                back_buffer.holds_last_frame(fb_h)) {
                // Only the pixels of the video texture changed and the rest of
                // the last frame is still there: the last frame's drawing, cut
                // to the card, is the whole work.
                redraw_only(last_frame, card->min, card->max, fb_h);
            } else {
                if (session->prepare_fonts(*launcher)) {
                    ImGui_ImplOpenGL3_DestroyFontsTexture();
                    ImGui_ImplOpenGL3_CreateFontsTexture();
                }
                ImGui_ImplOpenGL3_NewFrame();
                ImGui_ImplGlfw_NewFrame();
                ImGui::NewFrame();
                session->draw(*launcher, &control);
                ImGui::Render();
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            }
            back_buffer.mark(fb_h);
            glfwSwapBuffers(window);
            first_frame.frame_shown();
        }
        launcher.reset();  // stops every background task
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

}  // namespace qor::shell

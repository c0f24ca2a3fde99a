#include "main/native_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/render/window_view.hpp"
#include "app/texture_store.hpp"
#include "main/back_buffer_probe.hpp"
#include "main/display_scale.hpp"
#include "main/window_launcher.hpp"
#include "texts/status_texts.hpp"

namespace qor::native_window {
namespace {

constexpr GLint kClampToEdge = 0x812F;  // GL_CLAMP_TO_EDGE, beyond the OpenGL 1.1 header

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
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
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

// The pictures' textures are sampled clamped to their edges; the font
// atlas's is made the same, so a software renderer compiles one sampler
// for all of them rather than one more for the first frame.
void clamp_to_edge(ImTextureID texture) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
}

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

// The GLFW window with its OpenGL 3.3 context, the toolkit's GLFW and OpenGL
// back ends, and what the frame loop needs of them.
class GlfwWindow final : public LauncherWindow {
public:
    static std::expected<std::unique_ptr<GlfwWindow>, std::string> open(const image::RgbaImage& icon);
    ~GlfwWindow() override;
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    app::TextureStore& textures() override { return *textures_; }
    void show(LauncherFrame* frame) override { frame_ = frame; }

    Events wait_for_events(std::optional<FrameClock::duration> timeout) override {
        if (timeout) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
        } else {
            glfwWaitEvents();
        }
        Events arrived = std::exchange(arrived_, {});
        if (woken_.exchange(false)) arrived.woken = true;
        return arrived;
    }
    void wake() override {
        woken_.store(true);
        glfwPostEmptyEvent();
    }
    bool should_close() const override { return glfwWindowShouldClose(window_); }

    bool begin_pass() override {
        control_->follow_drag();
        return !iconified_;
    }
    bool dragging() const override { return control_->dragging(); }

    void begin_frame(const ClearColour& background) override {
        glViewport(0, 0, framebuffer_width_, framebuffer_height_);
        glClearColor(background[0], background[1], background[2], background[3]);
    }
    void draw_everything() override {
        if (!frame_) return;
        const PointScale scale = point_scale(app::kWindowWidth, window_width_, framebuffer_width_);
        // The renderer's first new frame makes its objects, the atlas's
        // texture among them; after that a rebuilt atlas is uploaded here.
        const bool rebuilt = frame_->prepare_fonts(scale.pixels_per_point);
        if (rebuilt && renderer_ready_) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        if (rebuilt || !renderer_ready_) clamp_to_edge(ImGui::GetIO().Fonts->TexID);
        renderer_ready_ = true;
        ImGui_ImplGlfw_NewFrame();
        // The back end measures in screen coordinates; the window is laid out
        // in points and the renderer scales them to the framebuffer's pixels.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(app::kWindowWidth, app::kWindowHeight);
        io.DisplayFramebufferScale = ImVec2(scale.pixels_per_point, scale.pixels_per_point);
        if (io.MousePos.x > -FLT_MAX) {
            io.MousePos = ImVec2(io.MousePos.x * scale.points_per_coordinate, io.MousePos.y * scale.points_per_coordinate);
        }
        ImDrawData* data = frame_->lay_out(*control_);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }
    bool redraw_video_card() override {
        const app::WidgetRecord* card = frame_ ? frame_->video_card() : nullptr;
        ImDrawData* last_frame = ImGui::GetDrawData();
        if (!card || !last_frame || !back_buffer_.holds_last_frame(framebuffer_height_)) return false;
        // The rest of the last frame is still there: the last frame's
        // drawing, cut to the card, is the whole work.
        redraw_only(last_frame, card->min, card->max, framebuffer_height_);
        return true;
    }
    void present() override {
        back_buffer_.mark(framebuffer_height_);
        glfwSwapBuffers(window_);
    }

private:
    GlfwWindow() = default;

    static GlfwWindow& of(GLFWwindow* window) { return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(window)); }
    static void note_input(GLFWwindow* window) { of(window).arrived_.input = true; }

    // Sizes the window for its points at the density of the monitor it is on
    // (at opening, and after a move to a monitor of another density).
    void fit_to_content_scale(float content_scale) {
        glfwGetWindowSize(window_, &window_width_, &window_height_);
        glfwGetFramebufferSize(window_, &framebuffer_width_, &framebuffer_height_);
        if (window_width_ <= 0 || framebuffer_width_ <= 0) return;
        const WindowSize wanted = window_size_for(app::kWindowWidth, app::kWindowHeight, content_scale,
                                                  static_cast<float>(framebuffer_width_) / static_cast<float>(window_width_));
        if (wanted == WindowSize{window_width_, window_height_}) return;
        glfwSetWindowSize(window_, wanted.width, wanted.height);
        // Answered after the resize: the server takes requests in order.
        glfwGetWindowSize(window_, &window_width_, &window_height_);
        glfwGetFramebufferSize(window_, &framebuffer_width_, &framebuffer_height_);
    }

    // The reason of the last failed GLFW call on this thread.
    static std::string last_error() {
        const char* description = nullptr;
        const int code = glfwGetError(&description);
        return std::string(description ? description : "unknown error") + " (GLFW error " + std::to_string(code) + ")";
    }

    bool glfw_ = false;
    GLFWwindow* window_ = nullptr;
    bool toolkit_glfw_ = false, toolkit_gl_ = false;
    bool renderer_ready_ = false;
    std::optional<GlTextureStore> textures_;
    std::optional<GlfwWindowControl> control_;
    BackBufferProbe back_buffer_;
    int window_width_ = 0, window_height_ = 0, framebuffer_width_ = 0, framebuffer_height_ = 0;
    bool iconified_ = false;
    LauncherFrame* frame_ = nullptr;
    Events arrived_;              // by the callbacks, during a wait
    std::atomic<bool> woken_{false};  // by wake(), from any thread
};

std::expected<std::unique_ptr<GlfwWindow>, std::string> GlfwWindow::open(const image::RgbaImage& icon) {
    std::unique_ptr<GlfwWindow> w(new GlfwWindow());
    if (!glfwInit()) return std::unexpected("could not initialise the windowing system: " + last_error());
    w->glfw_ = true;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Shown once sized for the monitor's density.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    w->window_ = glfwCreateWindow(static_cast<int>(app::kWindowWidth), static_cast<int>(app::kWindowHeight),
                                  std::string(texts::status::kWindowTitle).c_str(), nullptr, nullptr);
    if (!w->window_) return std::unexpected("could not create the window or its OpenGL 3.3 context: " + last_error());
    GLFWimage glfw_icon{icon.width, icon.height, const_cast<unsigned char*>(icon.pixels.data())};
    glfwSetWindowIcon(w->window_, 1, &glfw_icon);
    glfwMakeContextCurrent(w->window_);
    glfwSwapInterval(1);

    // Count input and changes of the window before the toolkit's own
    // handlers run (they chain to ours).
    glfwSetWindowUserPointer(w->window_, w.get());
    glfwSetCursorPosCallback(w->window_, [](GLFWwindow* win, double, double) { note_input(win); });
    glfwSetMouseButtonCallback(w->window_, [](GLFWwindow* win, int, int, int) { note_input(win); });
    glfwSetScrollCallback(w->window_, [](GLFWwindow* win, double, double) { note_input(win); });
    glfwSetKeyCallback(w->window_, [](GLFWwindow* win, int, int, int, int) { note_input(win); });
    glfwSetCharCallback(w->window_, [](GLFWwindow* win, unsigned int) { note_input(win); });
    glfwSetWindowFocusCallback(w->window_, [](GLFWwindow* win, int) { note_input(win); });
    glfwSetCursorEnterCallback(w->window_, [](GLFWwindow* win, int) { note_input(win); });
    glfwSetWindowRefreshCallback(w->window_, [](GLFWwindow* win) { note_input(win); });
    // Sizes and the minimised state are kept as the window system reports
    // them: asking for them is a round trip to the X server, every frame.
    glfwSetWindowIconifyCallback(w->window_, [](GLFWwindow* win, int iconified) {
        of(win).iconified_ = iconified == GLFW_TRUE;
        note_input(win);
    });
    glfwSetWindowSizeCallback(w->window_, [](GLFWwindow* win, int width, int height) {
        of(win).window_width_ = width;
        of(win).window_height_ = height;
        note_input(win);
    });
    glfwSetFramebufferSizeCallback(w->window_, [](GLFWwindow* win, int width, int height) {
        of(win).framebuffer_width_ = width;
        of(win).framebuffer_height_ = height;
        note_input(win);
    });
    glfwSetWindowContentScaleCallback(w->window_, [](GLFWwindow* win, float scale, float) {
        of(win).fit_to_content_scale(scale);
        note_input(win);
    });
    // Sizes are logical points: on a dense display (Xft.dpi 192, a monitor
    // at 200 %) the window and everything in it are drawn that much larger.
    float content_scale = 1.0f;
    glfwGetWindowContentScale(w->window_, &content_scale, nullptr);
    w->fit_to_content_scale(content_scale);
    glfwShowWindow(w->window_);

    create_ui_context();
    ImGui_ImplGlfw_InitForOpenGL(w->window_, true);
    w->toolkit_glfw_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330")) return std::unexpected(std::string("could not initialise the OpenGL 3 renderer"));
    w->toolkit_gl_ = true;
    w->textures_.emplace();
    w->control_.emplace(w->window_);
    return w;
}

GlfwWindow::~GlfwWindow() {
    textures_.reset();  // while the context is still there
    if (toolkit_gl_) ImGui_ImplOpenGL3_Shutdown();
    if (toolkit_glfw_) ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (window_) glfwDestroyWindow(window_);
    if (glfw_) glfwTerminate();
}

}  // namespace

std::expected<void, std::string> run_launcher_window(const image::RgbaImage& icon,
                                                    std::chrono::steady_clock::time_point started) {
    auto window = GlfwWindow::open(icon);
    if (!window) return std::unexpected(window.error());
    run_launcher(**window, started);
    return {};
}

}  // namespace qor::native_window

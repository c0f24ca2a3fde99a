// The launcher's window on Windows: a borderless Win32 window drawn with
// Direct3D 11 through Dear ImGui's Win32 and DX11 back ends. Direct3D falls
// back to the WARP software rasteriser, so a remote desktop or a virtual
// machine without a GPU driver still gets a window. Compiled on Windows only
// (CMake picks this file or the GLFW one).

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/render/window_view.hpp"
#include "app/texture_store.hpp"
#include "main/native_window.hpp"
#include "main/window_launcher.hpp"
#include "texts/status_texts.hpp"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND, UINT, WPARAM, LPARAM);

namespace qor::native_window {
namespace {

constexpr wchar_t kWindowClass[] = L"QorLauncherWindow";

template <typename T>
struct ComRelease {
    void operator()(T* p) const {
        if (p) p->Release();
    }
};
template <typename T>
using Com = std::unique_ptr<T, ComRelease<T>>;

std::wstring widen(std::string_view utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string hresult_text(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The device, its context and the window's swap chain with its render target.
struct Gpu {
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    Com<IDXGISwapChain> swap_chain;
    Com<ID3D11RenderTargetView> target;

    std::expected<void, std::string> create(HWND window) {
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferCount = 2;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.OutputWindow = window;
        desc.SampleDesc.Count = 1;
        desc.Windowed = TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
        HRESULT hr = E_FAIL;
        for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
            IDXGISwapChain* swap = nullptr;
            ID3D11Device* dev = nullptr;
            ID3D11DeviceContext* ctx = nullptr;
            hr = D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &desc, &swap,
                                               &dev, nullptr, &ctx);
            if (SUCCEEDED(hr)) {
                swap_chain.reset(swap);
                device.reset(dev);
                context.reset(ctx);
                return create_target();
            }
        }
        return std::unexpected("could not create a Direct3D 11 device (" + hresult_text(hr) + ")");
    }

    std::expected<void, std::string> create_target() {
        ID3D11Texture2D* back = nullptr;
        HRESULT hr = swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
        if (FAILED(hr)) return std::unexpected("no swap chain buffer (" + hresult_text(hr) + ")");
        ID3D11RenderTargetView* view = nullptr;
        hr = device->CreateRenderTargetView(back, nullptr, &view);
        back->Release();
        if (FAILED(hr)) return std::unexpected("no render target (" + hresult_text(hr) + ")");
        target.reset(view);
        return {};
    }

    void resize(UINT width, UINT height) {
        target.reset();
        swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, 0);
        (void)create_target();
    }
};

// Named shader-resource views, rewritten in place when the size stays.
class D3dTextureStore final : public app::TextureStore {
public:
    explicit D3dTextureStore(ID3D11Device* device, ID3D11DeviceContext* context)
        : device_(device), context_(context) {}

    std::optional<app::TextureRef> upload(std::string_view name, const image::RgbaImage& pixels) override {
        if (pixels.width <= 0 || pixels.height <= 0) return std::nullopt;
        Texture& slot = textures_[std::string(name)];
        const UINT pitch = static_cast<UINT>(pixels.width) * 4;
        if (slot.view && slot.width == pixels.width && slot.height == pixels.height) {
            context_->UpdateSubresource(slot.texture.get(), 0, nullptr, pixels.pixels.data(), pitch, 0);
        } else {
            D3D11_TEXTURE2D_DESC desc{};
            desc.Width = static_cast<UINT>(pixels.width);
            desc.Height = static_cast<UINT>(pixels.height);
            desc.MipLevels = 1;
            desc.ArraySize = 1;
            desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
            desc.SampleDesc.Count = 1;
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            const D3D11_SUBRESOURCE_DATA data{pixels.pixels.data(), pitch, 0};
            ID3D11Texture2D* texture = nullptr;
            ID3D11ShaderResourceView* view = nullptr;
            if (FAILED(device_->CreateTexture2D(&desc, &data, &texture))) {
                textures_.erase(std::string(name));
                return std::nullopt;
            }
            if (FAILED(device_->CreateShaderResourceView(texture, nullptr, &view))) {
                texture->Release();
                textures_.erase(std::string(name));
                return std::nullopt;
            }
            slot = Texture{Com<ID3D11Texture2D>(texture), Com<ID3D11ShaderResourceView>(view), pixels.width,
                           pixels.height};
        }
        return app::TextureRef{slot.view.get(), pixels.width, pixels.height};
    }

    void release(std::string_view name) override { textures_.erase(std::string(name)); }

private:
    struct Texture {
        Com<ID3D11Texture2D> texture;
        Com<ID3D11ShaderResourceView> view;
        int width = 0, height = 0;
    };
    ID3D11Device* device_;
    ID3D11DeviceContext* context_;
    std::map<std::string, Texture, std::less<>> textures_;
};

// Window commands of the custom title bar. A drag follows the pointer while
// the left button is held, as the title bar expects.
class Win32WindowControl final : public app::WindowControl {
public:
    explicit Win32WindowControl(HWND w) : window_(w) {}

    void close() override { PostMessageW(window_, WM_CLOSE, 0, 0); }
    void minimise() override { ShowWindow(window_, SW_MINIMIZE); }
    void start_drag() override {
        RECT rect{};
        GetWindowRect(window_, &rect);
        GetCursorPos(&drag_origin_);
        window_origin_ = {rect.left, rect.top};
        dragging_ = true;
        SetCapture(window_);
    }

    bool dragging() const { return dragging_; }

    void follow_drag() {
        if (!dragging_) return;
        if ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0) {
            dragging_ = false;
            ReleaseCapture();
            return;
        }
        POINT now{};
        GetCursorPos(&now);
        SetWindowPos(window_, nullptr, window_origin_.x + now.x - drag_origin_.x,
                     window_origin_.y + now.y - drag_origin_.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

private:
    HWND window_;
    bool dragging_ = false;
    POINT drag_origin_{}, window_origin_{};
};

// A press and its release that arrive together would cancel out before a
// frame sees them (touchpads, remote desktops and xdotool send them so): a
// frame follows every change of a mouse button.
bool is_button_change(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
        return true;
    default:
        return false;
    }
}

// Messages after which the window may show something else. Wine's timer
// that follows a pointer resting on the window (WM_SYSTIMER) is not one.
bool is_input(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           message == WM_SETFOCUS || message == WM_KILLFOCUS || message == WM_MOUSELEAVE || message == WM_PAINT ||
           message == WM_ACTIVATE || message == WM_SIZE || message == WM_DPICHANGED;
}

// The decoded icon as a Windows icon (32-bit colour with alpha).
HICON make_icon(const image::RgbaImage& icon) {
    if (icon.width <= 0 || icon.height <= 0) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = icon.width;
    header.bV5Height = -icon.height;  // rows top to bottom
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {  // RGBA to BGRA
        out[i] = icon.pixels[i + 2];
        out[i + 1] = icon.pixels[i + 1];
        out[i + 2] = icon.pixels[i];
        out[i + 3] = icon.pixels[i + 3];
    }
    HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON handle = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(colour);
    return handle;
}

// ImGui lays the window out in logical points; the back ends work in pixels.
// The pointer counts wherever it is over this window (or captured by it),
// not only while the window is in the foreground as the back end assumes:
// hover and the first click then work as they do with GLFW.
void points_from_pixels(HWND window, ImGuiIO& io, float scale) {
    io.DisplaySize = ImVec2(app::kWindowWidth, app::kWindowHeight);
    POINT cursor{};
    if (GetCursorPos(&cursor) && (WindowFromPoint(cursor) == window || GetCapture() == window) &&
        ScreenToClient(window, &cursor)) {
        io.MousePos = ImVec2(static_cast<float>(cursor.x) / scale, static_cast<float>(cursor.y) / scale);
    } else {
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
}

void pixels_from_points(ImDrawData* data, float scale) {
    if (scale == 1.0f) return;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (ImDrawVert& v : data->CmdLists[i]->VtxBuffer) v.pos = ImVec2(v.pos.x * scale, v.pos.y * scale);
    }
    data->ScaleClipRects(ImVec2(scale, scale));
    data->DisplaySize = ImVec2(data->DisplaySize.x * scale, data->DisplaySize.y * scale);
}

// A wait's timeout as the system takes it: whole milliseconds, rounded up,
// at most a minute (INFINITE: no limit).
DWORD wait_milliseconds(std::optional<FrameClock::duration> timeout) {
    if (!timeout) return INFINITE;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout);
    return static_cast<DWORD>(std::clamp<long long>(ms.count(), 0, 60'000));
}

// The borderless Win32 window with its Direct3D 11 swap chain, the toolkit's
// Win32 and DX11 back ends, and what the frame loop needs of them. The
// window procedure reaches it through GWLP_USERDATA.
class Win32Window final : public LauncherWindow {
public:
    static std::expected<std::unique_ptr<Win32Window>, std::string> open(const image::RgbaImage& icon);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    app::TextureStore& textures() override { return *textures_; }
    void show(LauncherFrame* frame) override { frame_ = frame; }

    Events wait_for_events(std::optional<FrameClock::duration> timeout) override {
        MsgWaitForMultipleObjectsEx(0, nullptr, wait_milliseconds(timeout), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit_ = true;
            // The players and the poster's decoder post an empty message to wake the loop.
            if (message.message == WM_NULL && message.hwnd == window_) arrived_.woken = true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (is_button_change(message.message)) break;
        }
        return std::exchange(arrived_, {});
    }
    void wake() override { PostMessageW(window_, WM_NULL, 0, 0); }
    bool should_close() const override { return closing_ || quit_; }

    bool begin_pass() override {
        control_->follow_drag();
        return !IsIconic(window_);
    }
    bool dragging() const override { return control_->dragging(); }

    void begin_frame(const ClearColour& background) override {
        background_ = background;
        ID3D11RenderTargetView* target = gpu_.target.get();
        gpu_.context->OMSetRenderTargets(1, &target, nullptr);
    }
    void draw_everything() override {
        if (!frame_) return;
        // The atlas is rasterised for the monitor's density, so text stays sharp.
        if (frame_->prepare_fonts(scale_)) ImGui_ImplDX11_InvalidateDeviceObjects();  // the next frame re-uploads the atlas
        ImGui_ImplDX11_NewFrame();
        ImGui_ImplWin32_NewFrame();
        points_from_pixels(window_, ImGui::GetIO(), scale_);
        ImDrawData* data = frame_->lay_out(*control_);
        pixels_from_points(data, scale_);
        render(data);
    }
    bool redraw_video_card() override {
        // The swap chain discards the back buffer when it presents, so the
        // card cannot be drawn alone; the last frame's drawing (already in
        // pixels) is drawn again in full, without laying the window out.
        ImDrawData* last_frame = ImGui::GetDrawData();
        if (!last_frame) return false;
        render(last_frame);
        return true;
    }
    void present() override { gpu_.swap_chain->Present(1, 0); }

private:
    Win32Window() = default;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    void render(ImDrawData* data) {
        gpu_.context->ClearRenderTargetView(gpu_.target.get(), background_.data());
        ImGui_ImplDX11_RenderDrawData(data);
    }

    HINSTANCE instance_ = nullptr;
    HICON big_icon_ = nullptr;
    bool class_registered_ = false;
    HWND window_ = nullptr;
    Gpu gpu_;
    float scale_ = 1.0f;  // physical pixels per logical point
    bool toolkit_win32_ = false, toolkit_dx11_ = false;
    std::optional<D3dTextureStore> textures_;
    std::optional<Win32WindowControl> control_;
    ClearColour background_{};
    LauncherFrame* frame_ = nullptr;
    Events arrived_;  // by the window procedure, during a wait
    bool closing_ = false, quit_ = false;
};

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
}

LRESULT Win32Window::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_input(message)) arrived_.input = true;
    if (ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam)) return 1;
    switch (message) {
    case WM_SIZE:
        if (gpu_.device && wparam != SIZE_MINIMIZED) gpu_.resize(LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_DPICHANGED: {
        // Keep the same logical size on the new monitor: take the size the
        // system suggests for the new density.
        scale_ = HIWORD(wparam) / 96.0f;
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SYSCOMMAND:
        if ((wparam & 0xfff0) == SC_KEYMENU) return 0;  // Alt alone opens no menu
        break;
    case WM_CLOSE:
        closing_ = true;
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<std::unique_ptr<Win32Window>, std::string> Win32Window::open(const image::RgbaImage& icon) {
    std::unique_ptr<Win32Window> w(new Win32Window());
    w->instance_ = GetModuleHandleW(nullptr);
    w->big_icon_ = make_icon(icon);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_CLASSDC;
    window_class.lpfnWndProc = &Win32Window::procedure;
    window_class.hInstance = w->instance_;
    window_class.hIcon = w->big_icon_;
    window_class.hIconSm = static_cast<HICON>(LoadImageW(w->instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class)) return std::unexpected(std::string("could not register the window class"));
    w->class_registered_ = true;

    // The window opens on the primary monitor at its density: 1060 x 640
    // logical points, centred in the work area.
    const POINT origin{0, 0};
    w->scale_ = ImGui_ImplWin32_GetDpiScaleForMonitor(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY));
    if (!(w->scale_ > 0.0f)) w->scale_ = 1.0f;
    const int width = static_cast<int>(std::lround(app::kWindowWidth * w->scale_));
    const int height = static_cast<int>(std::lround(app::kWindowHeight * w->scale_));
    RECT work{0, 0, width, height};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + std::max(0, static_cast<int>(work.right - work.left - width) / 2);
    const int y = work.top + std::max(0, static_cast<int>(work.bottom - work.top - height) / 2);
    // WS_POPUP: no native title bar or frame, and no sizing border; the
    // minimise box lets the taskbar minimise and restore it.
    w->window_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, widen(texts::status::kWindowTitle).c_str(),
                                 WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr, nullptr,
                                 w->instance_, w.get());
    if (!w->window_) return std::unexpected(std::string("could not create the window"));
    if (const float actual = ImGui_ImplWin32_GetDpiScaleForHwnd(w->window_); actual > 0.0f && actual != w->scale_) {
        w->scale_ = actual;
        SetWindowPos(w->window_, nullptr, 0, 0, static_cast<int>(std::lround(app::kWindowWidth * actual)),
                     static_cast<int>(std::lround(app::kWindowHeight * actual)), SWP_NOMOVE | SWP_NOZORDER);
    }
    if (w->big_icon_) SendMessageW(w->window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w->big_icon_));

    if (auto created = w->gpu_.create(w->window_); !created) return std::unexpected(created.error());
    ShowWindow(w->window_, SW_SHOWDEFAULT);
    SetForegroundWindow(w->window_);
    UpdateWindow(w->window_);

    create_ui_context();
    ImGui_ImplWin32_Init(w->window_);
    w->toolkit_win32_ = true;
    ImGui_ImplDX11_Init(w->gpu_.device.get(), w->gpu_.context.get());
    w->toolkit_dx11_ = true;
    w->textures_.emplace(w->gpu_.device.get(), w->gpu_.context.get());
    w->control_.emplace(w->window_);
    return w;
}

Win32Window::~Win32Window() {
    textures_.reset();
    if (toolkit_dx11_) ImGui_ImplDX11_Shutdown();
    if (toolkit_win32_) ImGui_ImplWin32_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (window_) {
        // The messages of its destruction find no object to report to.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (class_registered_) UnregisterClassW(kWindowClass, instance_);
    if (big_icon_) DestroyIcon(big_icon_);
}

}  // namespace

std::expected<void, std::string> run_launcher_window(const image::RgbaImage& icon,
                                                    std::chrono::steady_clock::time_point started) {
    auto window = Win32Window::open(icon);
    if (!window) return std::unexpected(window.error());
    run_launcher(**window, started);
    return {};
}

}  // namespace qor::native_window

// Start-up cost of the launcher's fonts and first frame, against the usual
// approach of rasterising the toolkit's stock CJK glyph ranges up front.
// Prints absolute numbers and ratios (ours / reference); no pass or fail.
#include <imgui.h>
#include <imgui_freetype.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/render/fonts.hpp"
#include "app/launcher_app.hpp"
#include "app/render/ui_session.hpp"
#include "app/render/window_view.hpp"
#include "config/app_config.hpp"

using namespace qor::app;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed milliseconds from t0 until now on the steady clock, as a double.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Figures for one atlas: build_ms covers the build callback plus fetching the texture, and width
// and height are the texture's size in pixels.
struct AtlasFigures {
    double build_ms = 0;
    int width = 0, height = 0;
};

// Times the build callback together with GetTexDataAsRGBA32, because a renderer needs the texture
// data before it can draw a first frame. The pixel pointer is only fetched, never read.
AtlasFigures measure(ImFontAtlas& atlas, const std::function<void()>& build) {
    const auto t0 = Clock::now();
    build();
    unsigned char* pixels = nullptr;
    AtlasFigures f;
    atlas.GetTexDataAsRGBA32(&pixels, &f.width, &f.height);
    f.build_ms = ms_since(t0);
    return f;
}

// The stock approach: every common CJK glyph of the three scripts, rasterised at start.
AtlasFigures reference_atlas(ImFontAtlas& atlas, std::vector<std::vector<char>>& keep) {
    return measure(atlas, [&] {
        // Starts from an empty atlas so that the timing covers the whole build.
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        bool first = true;
        for (const auto& group : cjk_font_groups()) {
            for (const auto& file : group.candidates) {
                std::ifstream in(file.path, std::ios::binary);
                // Candidates that cannot be opened are skipped. The break below means only the
                // first readable candidate of each group is added.
                if (!in) continue;
                // The atlas is told not to own these bytes, so `keep` holds them for as long as
                // the atlas and the frame may read them.
                keep.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                ImFontConfig cfg;
                cfg.FontDataOwnedByAtlas = false;
                cfg.FontNo = file.face;
                // The first font found starts a new font, and every later one merges into it. All
                // scripts therefore end up in one font, Fonts[0], which main passes to the first
                // frame.
                cfg.MergeMode = !first;
                // The group name chooses the stock range: "cjk_zh" gets common simplified Chinese,
                // "cjk_ja" gets Japanese, and any other name gets Korean.
                const ImWchar* ranges = group.name == "cjk_zh"   ? atlas.GetGlyphRangesChineseSimplifiedCommon()
                                        : group.name == "cjk_ja" ? atlas.GetGlyphRangesJapanese()
                                                                 : atlas.GetGlyphRangesKorean();
                atlas.AddFontFromMemoryTTF(keep.back().data(), static_cast<int>(keep.back().size()),
                                           FontLibrary::kRegularSizes[1], &cfg, ranges);
                first = false;
                break;
            }
        }
        atlas.Build();
    });
}

void print_row(const char* what, double ours, double reference, const char* unit) {
    // The ratio is ours over the reference, and 0 when the reference is zero. For example, 12.0 ms
    // against 48.0 ms prints a ratio of 0.250.
    std::printf("%-34s %12.1f %12.1f %s   ratio %.3f\n", what, ours, reference, unit, reference > 0 ? ours / reference : 0.0);
}

}  // namespace

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file, nothing is read or written between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1060, 640);

    // Ours: load the fonts, build the on-demand glyph set.
    const auto t0 = Clock::now();
    auto fonts = FontLibrary::load(cjk_font_groups(), base_font_group());
    const double load_ms = ms_since(t0);
    // fonts->build fills the default context's atlas, io.Fonts, which the first-frame lambda later
    // shares.
    AtlasFigures ours = measure(*io.Fonts, [&] { fonts->build(*io.Fonts); });
    std::printf("(font files read in %.1f ms, atlas built in %.1f ms)\n", load_ms, ours.build_ms);
    // Adding the file-read time lets "ours" compare against the reference, which reads its font
    // files inside its build callback.
    ours.build_ms += load_ms;

    std::vector<std::vector<char>> keep;
    ImFontAtlas reference_fonts;
    AtlasFigures reference = reference_atlas(reference_fonts, keep);

    std::printf("%-34s %12s %12s\n", "", "launcher", "reference");
    print_row("font load + atlas build", ours.build_ms, reference.build_ms, "ms");
    // The texture size in KiB is width × height × 4 bytes of RGBA32, divided by 1024. A 1024×1024
    // atlas gives 4096 KiB.
    print_row("atlas texture size", static_cast<double>(ours.width) * ours.height * 4 / 1024.0,
              static_cast<double>(reference.width) * reference.height * 4 / 1024.0, "KiB");
    std::printf("%-34s %5dx%-6d %5dx%-6d (glyphs in the launcher's set: %zu)\n", "atlas dimensions", ours.width,
                ours.height, reference.width, reference.height, fonts->glyph_count());

    // Headless time to the first drawn frame with each atlas.
    const auto first_frame = [&](ImFontAtlas* atlas_for_frame, ImFont* font) {
        // The working directory and APPDATA both point into a temporary folder, so whatever the
        // launcher creates lands there.
        const auto dir = std::filesystem::temp_directory_path() / "qor-startup-bench";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
        // The clock starts before the app is created, so the figure includes creating it, one
        // update and one drawn frame.
        const auto start = Clock::now();
        AppServices services;
        services.game_dir = dir;
        // A fixed machine id means no real lookup happens during timing.
        services.machine_id = [] { return std::expected<std::string, std::string>("00-00-00-00-00-00"); };
        auto app = LauncherApp::create(services);
        ImGuiContext* ctx = ImGui::CreateContext(atlas_for_frame);
        // CreateContext keeps an existing current context current, so the new context must be
        // selected explicitly.
        ImGui::SetCurrentContext(ctx);
        ImGui::GetIO().DisplaySize = ImVec2(1060, 640);
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().FontDefault = font;
        UiContext ui{font, font, nullptr, nullptr, nullptr};
        (*app)->update_frame();
        ImGui::NewFrame();
        draw_window(**app, ui);
        // No renderer backend is attached; Render only builds the draw data, which keeps the frame
        // headless.
        ImGui::Render();
        const double elapsed = ms_since(start);
        // The atlas was passed in rather than created by this context, so it outlives the context
        // and io.Fonts stays usable afterwards.
        ImGui::DestroyContext(ctx);
        return elapsed;
    };
    // Each total is the headless frame time plus that atlas's load and build time.
    const double ours_frame = first_frame(io.Fonts, fonts->regular()) + ours.build_ms;
    const double reference_frame = first_frame(&reference_fonts, reference_fonts.Fonts[0]) + reference.build_ms;
    print_row("start-up to first frame (headless)", ours_frame, reference_frame, "ms");
    return 0;
}

#pragma once

// How the window's logical points meet the display's pixels and the window
// system's coordinates.
namespace qor::native_window {

// A window `points` wide and high, on a display of `content_scale` (the
// monitor's pixels per point, 2 at 192 dpi).
struct WindowSize {
    int width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

// What a window system reports as a content scale, made usable: 1 for
// nothing sensible (zero, negative, not a number), else kept within 1/2 to 4.
float usable_scale(float content_scale);

// The size to ask the window system for, in its screen coordinates, so that
// a window of `points_width` × `points_height` points shows at
// `content_scale`. Where screen coordinates are pixels (X11, Windows)
// that is the points times the scale; where the system scales the
// framebuffer itself (Wayland), `pixels_per_coordinate` is its factor and
// the size stays in points.
WindowSize window_size_for(float points_width, float points_height, float content_scale, float pixels_per_coordinate);

// The open window as the frame sees it: pixels of its framebuffer per point
// (what fonts are rasterised for and the renderer scales by) and points per
// screen coordinate (what the pointer's position is multiplied by).
struct PointScale {
    float pixels_per_point = 1;
    float points_per_coordinate = 1;
};
PointScale point_scale(float points_width, int window_width, int framebuffer_width);

}  // namespace qor::native_window

/*
 * Converts between points, framebuffer pixels and window-system coordinates, passing every
 * reported scale through usable_scale first.
 */
#include "main/display_scale.hpp"

#include <algorithm>
#include <cmath>

namespace qor::native_window {

float usable_scale(float content_scale) {
    if (!std::isfinite(content_scale) || content_scale <= 0.0f) return 1.0f;
    return std::clamp(content_scale, 0.5f, 4.0f);
}

WindowSize window_size_for(float points_width, float points_height, float content_scale, float pixels_per_coordinate) {
    // 800 × 600 points at scale 2 with a coordinate factor of 1 gives 1600 × 1200; with a factor
    // of 2 it stays 800 × 600.
    const float per_coordinate = usable_scale(content_scale) / usable_scale(pixels_per_coordinate);
    return {static_cast<int>(std::lround(points_width * per_coordinate)),
            static_cast<int>(std::lround(points_height * per_coordinate))};
}

PointScale point_scale(float points_width, int window_width, int framebuffer_width) {
    // Minimised, or not yet mapped: nothing to measure.
    if (window_width <= 0 || framebuffer_width <= 0 || !(points_width > 0)) return {};
    // A 1600-pixel framebuffer for 800 points in an 800-coordinate window gives 2 pixels per point
    // and 1 point per coordinate.
    return {usable_scale(static_cast<float>(framebuffer_width) / points_width),
            points_width / static_cast<float>(window_width)};
}

}  // namespace qor::native_window

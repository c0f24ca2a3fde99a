#pragma once

#include <cstdint>
#include <optional>

namespace qor::native_window {

// Whether the back buffer still holds the last frame when the next one is
// drawn: true where swapping copies the buffer to the window (software
// renderers) rather than flipping buffers. Only then may a frame redraw part
// of the window. Told by a counter kept in the window's corner pixel, written
// with every frame and read back before the next.
class BackBufferProbe {
public:
    // Before drawing into the back buffer.
    bool holds_last_frame(int framebuffer_height);
    // After drawing, before the swap.
    void mark(int framebuffer_height);

private:
    std::optional<std::uint8_t> written_;
    bool flips_ = false;  // seen once, never asked again: a read-back stalls a GPU
};

}  // namespace qor::native_window

#include "main/back_buffer_probe.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>

namespace qor::native_window {
namespace {

// The corner pixel lies under the window's bronze frame; only the low bits of
// its blue channel carry the counter, so the change cannot be seen.
constexpr std::uint8_t kRed = 98, kGreen = 76, kBlueBase = 40;
constexpr std::uint8_t kCounterValues = 8;  // more than any swap chain has buffers

}  // namespace

bool BackBufferProbe::holds_last_frame(int framebuffer_height) {
    if (flips_ || !written_ || framebuffer_height <= 0) return false;
    std::uint8_t pixel[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(0, framebuffer_height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    const bool held = pixel[0] == kRed && pixel[1] == kGreen && pixel[2] == kBlueBase + *written_;
    if (!held) flips_ = true;
    return held;
}

void BackBufferProbe::mark(int framebuffer_height) {
    if (flips_ || framebuffer_height <= 0) return;
    written_ = static_cast<std::uint8_t>(written_ ? (*written_ + 1) % kCounterValues : 0);
    GLboolean scissor_was_on = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, framebuffer_height - 1, 1, 1);
    glClearColor(kRed / 255.0f, kGreen / 255.0f, (kBlueBase + *written_) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!scissor_was_on) glDisable(GL_SCISSOR_TEST);
}

}  // namespace qor::native_window

#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "app/image/rgba_image.hpp"

namespace qor::native_window {

// Opens the launcher's one window and runs its event loop until it closes.
// The error is the toolkit's reason when no window or GPU context can be made.
// `started` is when the process began, for the first-frame log line.
std::expected<void, std::string> run_launcher_window(const image::RgbaImage& icon,
                                                    std::chrono::steady_clock::time_point started);

// Prints `message` and ends the process with status 101: the launcher
// cannot set itself up (no icon, no state to run on).
[[noreturn]] void exit_fatally(std::string_view message);

}  // namespace qor::native_window

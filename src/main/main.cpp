/*
 * Starts the launcher: notes the start time, attaches the parent's console, sets up logging,
 * decodes the embedded icon and runs the window until it closes. A bad icon exits with status 101;
 * a window that cannot open prints its reason and returns 1.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/assets/embedded_assets.hpp"
#include "app/image/ico.hpp"
#include "log/log.hpp"
#include "main/native_window.hpp"
#include "platform/platform.hpp"

void qor::native_window::exit_fatally(std::string_view message) {
    // A string_view need not end in a null, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(101);
}

int main() {
    const auto started = std::chrono::steady_clock::now();
    qor::platform::attach_parent_console();
    qor::log::init(qor::log::colour_wanted_from_environment());
    qor::log::info(qor::log::target::kRoot, "QOR Launcher starting...");

    auto icon = qor::image::decode_icon(qor::assets::embedded_icon());
    if (!icon) qor::native_window::exit_fatally(qor::image::icon_error_text(icon.error()));

    auto ran = qor::native_window::run_launcher_window(*icon, started);
    if (!ran) {
        std::fprintf(stderr, "Error: Failed to run application: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}

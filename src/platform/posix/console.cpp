/*
 * Console helpers for POSIX: whether standard error is a terminal, its width, and a SIGINT/SIGTERM
 * handler that only sets a flag, which interrupt_requested reads.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/platform.hpp"

namespace qor::platform {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void note_interrupt(int) { g_interrupted.store(true); }

}  // namespace

// A POSIX program inherits its parent's terminal already.
void attach_parent_console() {}

bool error_output_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int error_output_columns() {
    winsize size{};
    // When standard error is not a terminal, this ioctl fails and COLUMNS is tried next.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* text = std::getenv("COLUMNS")) {
        const std::string_view value(text);
        int columns = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), columns);
        // The whole of COLUMNS must parse as a positive number, so "120x" or "0" falls through to
        // 80.
        if (ec == std::errc{} && end == value.data() + value.size() && columns > 0) return columns;
    }
    return 80;
}

void capture_interrupts() {
    struct sigaction action {};
    action.sa_handler = &note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(); }

}  // namespace qor::platform

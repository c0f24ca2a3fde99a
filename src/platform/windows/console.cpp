/*
 * Console helpers for Windows: detecting and measuring the error stream's console, recording
 * Ctrl+C, Ctrl+Break and close events in a flag that callers poll, and attaching a windowless
 * program to its parent's console.
 */
#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/platform.hpp"

namespace qor::platform {
namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Set by the console control handler, which runs on its own thread, and read by
// interrupt_requested; nothing in this file resets it.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_interrupted.store(true);
    // Returning TRUE stops the default handling, so for Ctrl+C and Ctrl+Break the process keeps
    // running until the flag is seen.
    return TRUE;
}

}  // namespace

bool error_output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int error_output_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    // Used when standard error is not a console: COLUMNS=120 gives 120, while a value such as
    // "120x" or "0" is rejected and the width falls back to 80.
    if (const char* text = std::getenv("COLUMNS")) {
        const std::string_view value(text);
        int columns = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), columns);
        if (ec == std::errc{} && end == value.data() + value.size() && columns > 0) return columns;
    }
    return 80;
}

void capture_interrupts() { SetConsoleCtrlHandler(&note_interrupt, TRUE); }

bool interrupt_requested() { return g_interrupted.load(); }

void attach_parent_console() {
    // Streams the parent already redirected (to a file or a pipe) stay where they go.
    const bool had_out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool had_err = usable(GetStdHandle(STD_ERROR_HANDLE));
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    if (!had_out) freopen_s(&ignored, "CONOUT$", "w", stdout);
    if (!had_err) freopen_s(&ignored, "CONOUT$", "w", stderr);
    // Log lines are UTF-8 and may carry colour escapes.
    SetConsoleOutputCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        if (usable(h) && GetConsoleMode(h, &mode)) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace qor::platform

#include <windows.h>

#include <atomic>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr DWORD kChunkChars = 256;

bool is_console(HANDLE handle, DWORD* mode) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode) != 0;
}

void write_stderr(std::string_view text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (is_console(err, &mode)) {
        const std::wstring wide = widen(text);
        WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

void strip_line_end(std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// A redirected standard input: byte by byte, so the next call finds the
// next line still in the pipe.
std::optional<std::string> read_file_line(HANDLE in) {
    std::string line;
    bool got_any = false;
    while (line.size() <= kMaxLineBytes) {
        char c = 0;
        DWORD got = 0;
        // A closed pipe reports an error where a file reports zero bytes.
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) break;
        got_any = true;
        line.push_back(c);
        if (c == '\n') {
            strip_line_end(line);
            return line;
        }
    }
    if (!got_any || line.size() > kMaxLineBytes) return std::nullopt;
    return line;
}

// The console hands over whole lines in line-input mode, in UTF-16.
std::optional<std::string> read_console_text(HANDLE in) {
    std::wstring line;
    wchar_t chunk[kChunkChars];
    while (line.size() <= kMaxLineBytes) {
        DWORD got = 0;
        if (!ReadConsoleW(in, chunk, kChunkChars, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        line.append(chunk, got);
        if (line.back() == L'\n') break;
    }
    if (line.size() > kMaxLineBytes) return std::nullopt;
    std::string text = narrow(line);
    strip_line_end(text);
    return text;
}

// The mode to put back if Ctrl+C ends the process while echo is off.
std::atomic<HANDLE> g_console_in{nullptr};
std::atomic<DWORD> g_saved_mode{0};

BOOL WINAPI restore_mode_on_break(DWORD) {
    if (HANDLE in = g_console_in.load()) SetConsoleMode(in, g_saved_mode.load());
    return FALSE;  // the default handling still ends the process
}

class EchoOff {
public:
    EchoOff(HANDLE in, DWORD mode) : in_(in), mode_(mode) {
        g_saved_mode = mode;
        g_console_in = in;
        SetConsoleCtrlHandler(restore_mode_on_break, TRUE);
        const DWORD quiet =
            (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
        SetConsoleMode(in, quiet);
    }
    ~EchoOff() {
        SetConsoleMode(in_, mode_);
        g_console_in = nullptr;
        SetConsoleCtrlHandler(restore_mode_on_break, FALSE);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE in_;
    DWORD mode_;
};

std::optional<std::string> read_line(std::string_view prompt, bool secret) {
    write_stderr(prompt);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        write_stderr("\n");
        return std::nullopt;
    }
    DWORD mode = 0;
    if (!is_console(in, &mode)) {
        auto line = read_file_line(in);
        write_stderr("\n");
        return line;
    }
    if (!secret) return read_console_text(in);
    std::optional<std::string> line;
    {
        EchoOff quiet(in, mode);
        line = read_console_text(in);
    }
    write_stderr("\n");  // the typed line end was not shown either
    return line;
}

}  // namespace

std::optional<std::string> read_console_line(std::string_view prompt) { return read_line(prompt, false); }

std::optional<std::string> read_secret_line(std::string_view prompt) { return read_line(prompt, true); }

void use_utf8_console_output() {
    SetConsoleOutputCP(CP_UTF8);
    // The progress bar clears its line with an escape sequence, which an
    // older console obeys only when asked to.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        if (is_console(h, &mode)) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace qor::platform

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace qor::platform {
namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Interrupted reads retried before giving up; a line needs at most one read per byte.
constexpr int kMaxInterruptions = 1000;

void write_stderr(std::string_view text) {
    for (int attempt = 0; attempt < kMaxInterruptions && !text.empty(); ++attempt) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR) return;
    }
}

// Byte by byte, so that whatever follows the line stays in the stream for
// the next prompt (passwords and answers arrive one line each on a pipe).
std::optional<std::string> read_line_from_stdin() {
    std::string line;
    bool got_any = false;
    int interruptions = 0;
    while (line.size() <= kMaxLineBytes) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR && ++interruptions < kMaxInterruptions) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got_any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        line.push_back(c);
    }
    if (!got_any || line.size() > kMaxLineBytes) return std::nullopt;
    return line;
}

// What the signal handler needs to give the terminal its echo back.
struct termios g_saved_terminal {};
volatile sig_atomic_t g_echo_is_off = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_reraise(int sig) {
    if (g_echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Echo off for its lifetime. A signal that ends the process while the
// player types would otherwise leave the shell without echo.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            struct sigaction action {};
            action.sa_handler = restore_echo_and_reraise;
            sigemptyset(&action.sa_mask);
            ::sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
            // A signal the caller ignores (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kRestoringSignals[i], &action, nullptr);
        }
        struct termios quiet = g_saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        g_echo_is_off = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
            active_ = true;
        } else {
            g_echo_is_off = 0;
            restore_handlers();
        }
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        g_echo_is_off = 0;
        restore_handlers();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void restore_handlers() {
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
        }
    }

    bool active_ = false;
    struct sigaction previous_[std::size(kRestoringSignals)] {};
};

std::optional<std::string> read_line(std::string_view prompt, bool secret) {
    write_stderr(prompt);
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::optional<std::string> line;
    if (terminal && secret) {
        EchoOff quiet;
        line = read_line_from_stdin();
    } else {
        line = read_line_from_stdin();
    }
    // The typed line end was not shown (or nothing was typed at all).
    if (!terminal || secret) write_stderr("\n");
    return line;
}

}  // namespace

std::optional<std::string> read_console_line(std::string_view prompt) { return read_line(prompt, false); }

std::optional<std::string> read_secret_line(std::string_view prompt) { return read_line(prompt, true); }

// Terminals here take UTF-8 as it is.
void use_utf8_console_output() {}

}  // namespace qor::platform

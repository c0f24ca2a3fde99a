#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.hpp"

namespace qor::platform {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void note_interrupt(int) { g_interrupted.store(true); }

}  // namespace

// A POSIX program inherits its parent's terminal already.
void attach_parent_console() {}

bool error_output_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void capture_interrupts() {
    struct sigaction action {};
    action.sa_handler = &note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(); }

}  // namespace qor::platform

#pragma once

// Runs a piece of a test in a forked child with limits, so a crash, a stack
// overflow or a runaway allocation fails that test instead of taking the
// whole runner down.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qor::testing {

struct ChildLimits {
    // Address space the body may add to what the child starts with; 0: no
    // limit (always none under AddressSanitizer).
    std::uint64_t memory_bytes = 0;
    std::size_t stack_bytes = 0;     // the body runs on a thread with this stack; 0: the child's main thread
    std::chrono::milliseconds timeout{20000};
};

struct ChildOutcome {
    bool exited = false;  // false: killed by a signal or by the timeout
    int status = -1;      // exit status when it exited
    int signal = 0;
    bool timed_out = false;

    bool ok(int expected = 0) const { return exited && status == expected; }
    std::string describe() const {
        if (timed_out) return "timed out";
        if (!exited) return "killed by signal " + std::to_string(signal);
        return "exit status " + std::to_string(status);
    }
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The address space this process maps now. A forked child inherits it all
// (thread stacks and allocator arenas of earlier tests in the same runner),
// so a limit counts from here.
inline std::uint64_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` on a thread with `stack_bytes` of stack (0: on this thread).
inline int run_with_stack(const std::function<int()>& body, std::size_t stack_bytes) {
    if (stack_bytes == 0) return body();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    struct Call {
        const std::function<int()>* body;
        int status;
    } call{&body, 0};
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* c = static_cast<Call*>(p);
            c->status = (*c->body)();
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attr);
    if (created != 0) return 125;
    pthread_join(thread, nullptr);
    return call.status;
}

// `body` returns the child's exit status. Under AddressSanitizer the body
// runs in this process instead: a child forked from a process whose other
// threads (a test's loopback server) may hold the sanitizer allocator's lock
// can hang for good, and the sanitizer reports a crash itself.
inline ChildOutcome run_in_child(const std::function<int()>& body, ChildLimits limits = {}) {
    if (kUnderAddressSanitizer) {
        ChildOutcome outcome;
        outcome.exited = true;
        outcome.status = run_with_stack(body, limits.stack_bytes);
        return outcome;
    }
    const std::uint64_t address_space = limits.memory_bytes > 0 ? mapped_bytes() + limits.memory_bytes : 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (address_space > 0) {
            const rlimit cap{address_space, address_space};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        ::_exit(run_with_stack(body, limits.stack_bytes));
    }
    ChildOutcome outcome;
    if (pid < 0) return outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            outcome.timed_out = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.exited = WIFEXITED(status);
    if (outcome.exited) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

}  // namespace qor::testing

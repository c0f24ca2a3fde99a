#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

extern char** environ;

namespace qor::platform {
namespace {

using Clock = std::chrono::steady_clock;


// A file of /proc, read whole up to 64 KiB. A process that ends while it is
// read makes the read fail (ESRCH); that reads as what arrived so far, never
// as an error (the stream library throws on such a read).
std::string read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    while (text.size() < 64 * 1024) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Last component of a path written with either separator: Wine processes show
// their Windows path in the command line.
std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool process_matches(const std::string& proc_dir, std::string_view wanted) {
    // The kernel keeps at most 15 bytes of the name; a name that long may be
    // a cut-off longer one, so it only counts through the other sources.
    std::string comm = read_small_file(proc_dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.size() < 15 && same_name(comm, wanted)) return true;

    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(proc_dir + "/exe", ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (!ec && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (!ec && same_name(base_name(exe), wanted)) return true;

    const std::string cmdline = read_small_file(proc_dir + "/cmdline");
    const std::string_view argv0(cmdline.c_str());  // up to the first NUL
    return !argv0.empty() && same_name(base_name(argv0), wanted);
}

// Process state letter from /proc/<pid>/stat; the name field may itself hold
// parentheses, so the state follows the last ')'.
char process_state(ProcessId pid) {
    const std::string stat = read_small_file(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

bool valid_pid(ProcessId pid) { return pid > 0 && pid <= static_cast<ProcessId>(INT_MAX); }

// Collects our own child if it has ended; others are reaped by their parent.
void reap_if_child(ProcessId pid) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) < 0 && errno == EINTR) {
    }
}

bool has_ended(ProcessId pid) {
    reap_if_child(pid);
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const char state = process_state(pid);
    return state == 'Z' || state == 'X';
}

// Polls until every process in `pids` has ended, `deadline` passes or
// `should_stop` asks us to give up; returns whether all ended.
bool wait_for_all(std::vector<ProcessId>& pids, Clock::time_point deadline, const std::function<bool()>& should_stop) {
    for (;;) {
        std::erase_if(pids, has_ended);
        if (pids.empty()) return true;
        if (Clock::now() >= deadline || (should_stop && should_stop())) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::this_thread::sleep_for(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(50)));
    }
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / program;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool is_windows_program(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// Waits for a started child in the background so that it never lingers as a
// zombie once it ends; the launcher itself never needs its exit status.
void reap_when_done(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::expected<std::vector<ProcessId>, std::string> find_processes_named(std::string_view exe_name) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::unexpected(errno_text(errno));
    std::vector<ProcessId> found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const unsigned long pid = std::strtoul(entry->d_name, nullptr, 10);
        if (pid == 0 || pid > INT_MAX) continue;
        if (process_matches("/proc/" + std::string(name), exe_name)) found.push_back(static_cast<ProcessId>(pid));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

bool process_is_alive(ProcessId pid) {
    if (!valid_pid(pid) || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    const char state = process_state(pid);
    // An unreadable state is a zombie reaped between the two looks unless
    // the process still answers.
    if (state == '?') return ::kill(static_cast<pid_t>(pid), 0) == 0;
    return state != 'Z' && state != 'X';
}

void close_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds grace,
                     const std::function<bool()>& should_stop) {
    // SIGTERM is the polite close request: it is what a desktop session sends
    // a program whose window is being closed.
    std::vector<ProcessId> reached;
    for (const ProcessId pid : pids) {
        if (!valid_pid(pid) || std::find(reached.begin(), reached.end(), pid) != reached.end()) continue;
        if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) reached.push_back(pid);
    }
    if (reached.empty()) return;
    if (wait_for_all(reached, Clock::now() + grace, should_stop)) return;
    // A shutdown leaves the survivors alone: the launcher is going away.
    if (should_stop && should_stop()) return;

    for (const ProcessId pid : reached) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL cannot be refused, but an uninterruptible sleep can delay the
    // end; do not hang the caller forever on a stuck kernel call.
    wait_for_all(reached, Clock::now() + std::chrono::seconds(10), should_stop);
}

std::expected<ProcessId, std::string> spawn_detached(const SpawnRequest& request) {
    std::filesystem::path program = request.executable;
    std::vector<std::string> argv_text;
    if (is_windows_program(request.executable)) {
        if (auto wine = find_on_path("wine")) {
            program = *wine;
            argv_text.push_back(wine->string());
        }
    }
    argv_text.push_back(request.executable.string());
    argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());

    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (!request.extra_environment.contains(name)) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : request.extra_environment) env_text.push_back(name + "=" + value);

    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    // The game starts with a clean signal state whatever this thread blocks
    // or ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (err != 0) return std::unexpected(errno_text(err));
    reap_when_done(pid);
    return static_cast<ProcessId>(pid);
}

}  // namespace qor::platform

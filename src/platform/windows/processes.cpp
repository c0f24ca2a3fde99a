/*
 * Finds, checks, closes and starts processes through Win32 calls. close_processes posts WM_CLOSE
 * to the windows of the given ids and waits out a grace period in short slices, so should_stop can
 * cut the wait short. It then terminates whatever remains and waits again. spawn_detached builds a
 * quoted command line and a merged, sorted environment block, and hands the child inheritable
 * copies of only the standard handles.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// One wait covers at most this many handles (MAXIMUM_WAIT_OBJECTS).
constexpr std::size_t kMaxWaitHandles = MAXIMUM_WAIT_OBJECTS;
// Longest single wait, so should_stop is polled about ten times a second.
constexpr DWORD kWaitSliceMs = 100;

std::wstring lower(std::wstring_view text) {
    std::wstring out(text);
    if (!out.empty()) CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

struct CloseRequest {
    const std::vector<ProcessId>* pids;
};

// EnumWindows callback: it posts WM_CLOSE rather than sending it, so a hung window cannot stall
// the enumeration; returning TRUE keeps it going.
BOOL CALLBACK post_close(HWND window, LPARAM param) {
    const auto* request = reinterpret_cast<const CloseRequest*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (std::find(request->pids->begin(), request->pids->end(), owner) != request->pids->end()) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

// Waits for all handles in slices so a shutdown request is seen promptly;
// true when every process has ended. INFINITE waits without a deadline.
bool wait_all(const std::vector<HANDLE>& handles, DWORD total_ms, const std::function<bool()>& should_stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    for (;;) {
        DWORD slice = kWaitSliceMs;
        if (total_ms != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The slice shrinks to the time left: with 40 ms to go it is 40, and past the deadline
            // it is 0, which makes one last poll.
            slice = static_cast<DWORD>(std::clamp<long long>(left, 0, kWaitSliceMs));
        }
        const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, slice);
        // With wait-all set, a result in the signaled range means every handle has signaled;
        // abandoned, failed and other results end as false.
        if (result < WAIT_OBJECT_0 + handles.size()) return true;
        if (result != WAIT_TIMEOUT) return false;
        if (total_ms != INFINITE && Clock::now() >= deadline) return false;
        if (should_stop && should_stop()) return false;
    }
}

// The environment block CreateProcessW expects: "name=value" entries sorted
// by name without regard to case, each NUL-terminated, and a final NUL.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            const std::wstring_view entry(p);
            // Names like "=C:" (per-drive folders) start with '='.
            const auto equals = entry.find(L'=', 1);
            // Searching from index 1 keeps a leading '=' in the name: "=C:=C:\x" splits at index 3
            // into "=C:" and "C:\x". An entry with no later '=' is dropped.
            if (equals == std::wstring_view::npos) continue;
            entries.emplace_back(std::wstring(entry.substr(0, equals)), std::wstring(entry.substr(equals + 1)));
        }
        FreeEnvironmentStringsW(block);
    }
    const auto same_name = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
    };
    for (const auto& [name, value] : extra) {
        const std::wstring wide_name = widen(name);
        // An extra variable replaces any inherited one whose name matches ignoring case, so that
        // name appears only once.
        std::erase_if(entries, [&](const auto& e) { return same_name(e.first, wide_name); });
        entries.emplace_back(wide_name, widen(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                    static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& [name, value] : entries) {
        out += name;
        out += L'=';
        out += value;
        out += L'\0';
    }
    // With no entries at all the block still needs two NULs, so one is added here before the final
    // one.
    if (out.empty()) out += L'\0';
    out += L'\0';
    return out;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace

// Compares each snapshot entry's executable name, lowercased, with the wanted name; finding
// nothing is a success with an empty list.
std::expected<std::vector<ProcessId>, std::string> find_processes_named(std::string_view exe_name) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    const std::wstring wanted = lower(widen(exe_name));
    std::vector<ProcessId> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (lower(entry.szExeFile) == wanted) found.push_back(entry.th32ProcessID);
    }
    return found;
}

bool process_is_alive(ProcessId pid) {
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A process counts as alive only when it can be opened and its handle is not yet signaled; an
    // id that cannot be opened counts as not alive.
    return process.get() != nullptr && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void close_processes(const std::vector<ProcessId>& pids, std::chrono::milliseconds grace,
                     const std::function<bool()>& should_stop) {
    std::vector<Handle> opened;
    for (const ProcessId pid : pids) {
        // Ids that cannot be opened are neither waited on nor terminated, though their windows
        // still get WM_CLOSE.
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        if (h != nullptr) opened.emplace_back(h);
    }
    if (opened.empty()) return;

    const CloseRequest request{&pids};
    EnumWindows(post_close, reinterpret_cast<LPARAM>(&request));

    std::vector<HANDLE> waited;
    for (const auto& h : opened) {
        // One wait takes at most 64 handles, so only the first that many are waited on; the
        // terminate step still covers every opened process.
        if (waited.size() == kMaxWaitHandles) break;
        waited.push_back(h.get());
    }
    // Capped below INFINITE so a huge grace stays a bounded wait; a negative grace becomes 0, a
    // single poll.
    const auto grace_ms = static_cast<DWORD>(std::clamp<long long>(grace.count(), 0, INFINITE - 1));
    if (wait_all(waited, grace_ms, should_stop)) return;
    // A shutdown leaves the survivors alone: the launcher is going away.
    if (should_stop && should_stop()) return;

    // Killed processes get exit code 1. The second wait has no deadline but still ends early on
    // should_stop.
    for (const auto& h : opened) TerminateProcess(h.get(), 1);
    wait_all(waited, INFINITE, should_stop);
}

std::expected<ProcessId, std::string> spawn_detached(const SpawnRequest& request) {
    const std::wstring application = request.executable.native();
    // The program name is parsed without escapes; a path cannot hold quotes.
    std::string command_line = "\"" + path_text(request.executable) + "\"";
    for (const auto& argument : request.arguments) command_line += " " + quote_windows_argument(argument);
    std::wstring wide_command = widen(command_line);
    std::wstring environment = environment_block(request.extra_environment);

    // The game shares our standard handles; inheritable copies make that hold
    // even when ours were opened non-inheritable (a GUI program's console).
    std::vector<Handle> inherited;
    inherited.reserve(3);
    // Duplicates one standard handle as inheritable and keeps it in inherited, whose owners close
    // the copy on return; a missing handle or a failed duplicate yields null.
    const auto share = [&](DWORD which) -> HANDLE {
        HANDLE ours = GetStdHandle(which);
        HANDLE copy = nullptr;
        if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            return nullptr;
        }
        inherited.emplace_back(copy);
        return copy;
    };
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = share(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = share(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = share(STD_ERROR_HANDLE);

    // Only those copies are inherited: the launcher's sockets and files,
    // which may be inheritable, stay with the launcher.
    std::vector<HANDLE> handle_list;
    for (const auto& h : inherited) handle_list.push_back(h.get());
    SIZE_T attribute_size = 0;
    // This sizing call fails by design and only reports the bytes a one-attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    bool have_list = false;
    // When no handle was copied or the list cannot be set up, the child starts with inheritance
    // off and is handed nothing.
    if (!handle_list.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        have_list = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle_list.data(),
                                              handle_list.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
        if (have_list) {
            startup.lpAttributeList = attributes;
        } else {
            DeleteProcThreadAttributeList(attributes);
        }
    }
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(application.c_str(), wide_command.data(), nullptr, nullptr,
                                       have_list ? TRUE : FALSE, flags, environment.data(), nullptr,
                                       &startup.StartupInfo, &info);
    const std::string failure = created ? std::string() : last_error_text();
    // The list may be deleted once CreateProcessW returns; the failure text was read first, so
    // this call cannot change it.
    if (have_list) DeleteProcThreadAttributeList(attributes);
    if (!created) return std::unexpected(failure);
    // The thread and process handles are not kept: only the id goes back, read from the handle,
    // with the creation record's id as fallback.
    const ProcessId pid = GetProcessId(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return pid != 0 ? pid : info.dwProcessId;
}

}  // namespace qor::platform

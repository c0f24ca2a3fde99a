#pragma once

// Shared pieces of the Windows suite (run under Wine by
// tools/windows/wine_tests.sh): the fake game beside the test program,
// scoped environment variables, a child with redirected output, and the
// reference services the runner starts on the Linux side.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace qor::testing {

inline std::filesystem::path beside_tests(std::string_view name) {
    const auto self = platform::executable_path();
    if (!self) throw std::runtime_error(self.error());
    return self->parent_path() / name;
}

// Copies the Windows fake game into `dir` under `name`; `mode` is "exit",
// "linger" (closes on WM_CLOSE) or "stubborn" (ignores it).
inline std::filesystem::path install_fake_game(const std::filesystem::path& dir, std::string_view name = "QOR.exe",
                                               std::string_view mode = "exit") {
    const auto target = dir / name;
    std::filesystem::copy_file(beside_tests("qor_fake_game.exe"), target,
                               std::filesystem::copy_options::overwrite_existing);
    write_text(dir / "fake_game_mode", mode);
    return target;
}

// The fake game's record once it is complete, or "" after `timeout`.
inline std::string wait_for_record(const std::filesystem::path& dir,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::string record;
    wait_until([&] {
        record = read_text(dir / "fake_game_record.txt");
        return record.find("ready\n") != std::string::npos;
    }, timeout);
    return record.find("ready\n") != std::string::npos ? record : std::string();
}

// Sets (or with nullopt removes) a variable of the C runtime and the process
// environment for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
    }
    ~ScopedEnv() { _putenv_s(name_.c_str(), old_ ? old_->c_str() : ""); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A value the runner hands over; the suite is meant to run through it.
inline std::string from_runner(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run the suite through tools/windows/wine_tests.sh");
    }
    return value;
}

struct ChildResult {
    DWORD exit_code = STILL_ACTIVE;
    std::string out, err;
};

// Runs `command_line` with standard output and error going to files and no
// standard input, in `dir`; kills it after `limit`.
inline ChildResult run_redirected(const std::wstring& command_line, const std::filesystem::path& dir,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto out_path = dir / "child.out", err_path = dir / "child.err";
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    ChildResult result;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &startup,
                       &info)) {
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
            TerminateProcess(info.hProcess, 9);
            WaitForSingleObject(info.hProcess, 5000);
            ADD_FAILURE() << "child did not finish in time";
        }
        GetExitCodeProcess(info.hProcess, &result.exit_code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    }
    CloseHandle(out);
    CloseHandle(err);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

// Ends a process a test left running, by id (the fake game lives a minute at most).
class ProcessGuard {
public:
    explicit ProcessGuard(platform::ProcessId pid) : pid_(pid) {}
    ~ProcessGuard() {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_)) {
            if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) TerminateProcess(h, 9);
            CloseHandle(h);
        }
    }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

private:
    platform::ProcessId pid_;
};

inline std::optional<DWORD> exit_code_of(platform::ProcessId pid, std::chrono::milliseconds wait) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    std::optional<DWORD> code;
    if (WaitForSingleObject(h, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
        DWORD c = 0;
        if (GetExitCodeProcess(h, &c)) code = c;
    }
    CloseHandle(h);
    return code;
}

}  // namespace qor::testing

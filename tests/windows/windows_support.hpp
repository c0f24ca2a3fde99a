#pragma once

// Shared pieces of the Windows suite (run under Wine by
// tools/windows/wine_tests.sh): the fake game beside the test program,
// scoped environment variables, a child with redirected output, and the
// values the runner hands over (the reference services it started on the
// Linux side, a login saved by another user).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// A child with standard output and error going to files in `dir` (its
// working folder) and no standard input; killed at the end of the scope if
// it is still running.
class RedirectedChild {
public:
    static std::optional<RedirectedChild> start(const std::wstring& command_line, const std::filesystem::path& dir) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        RedirectedChild child(dir);
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        HANDLE out = CreateFileW(child.out_path_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(child.err_path_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = err;
        std::wstring line = command_line;
        PROCESS_INFORMATION info{};
        const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                                            &startup, &info);
        CloseHandle(out);
        CloseHandle(err);
        if (!created) {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
            return std::nullopt;
        }
        CloseHandle(info.hThread);
        child.process_ = info.hProcess;
        child.pid_ = info.dwProcessId;
        return child;
    }

    RedirectedChild(RedirectedChild&& other) noexcept
        : out_path_(std::move(other.out_path_)), err_path_(std::move(other.err_path_)),
          process_(std::exchange(other.process_, nullptr)), pid_(other.pid_) {}
    RedirectedChild(const RedirectedChild&) = delete;
    RedirectedChild& operator=(const RedirectedChild&) = delete;
    RedirectedChild& operator=(RedirectedChild&&) = delete;
    ~RedirectedChild() {
        if (!process_) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
        CloseHandle(process_);
    }

    platform::ProcessId pid() const { return pid_; }
    std::string out() const { return read_text(out_path_); }
    std::string err() const { return read_text(err_path_); }
    // The exit code once the child has ended within `wait`.
    std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
        if (WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    explicit RedirectedChild(const std::filesystem::path& dir) : out_path_(dir / "child.out"), err_path_(dir / "child.err") {}
    std::filesystem::path out_path_, err_path_;
    HANDLE process_ = nullptr;
    platform::ProcessId pid_ = 0;
};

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

}  // namespace qor::testing

#pragma once

// Helpers around the qor_fake_game fixture program and the environment.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "test_support.hpp"
#include "built_programs.hpp"

namespace qor::testing {

// Sets (or with nullopt removes) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Copies the fixture into `dir` under `name`; `mode` is "exit", "linger"
// (exits 0 on SIGTERM) or "stubborn" (ignores SIGTERM).
inline std::filesystem::path install_fake_game(const std::filesystem::path& dir, std::string_view name = "QOR.exe",
                                               std::string_view mode = "exit") {
    const auto target = dir / name;
    std::filesystem::copy_file(built::fake_game(), target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    write_text(dir / "fake_game_mode", mode);
    return target;
}

inline std::filesystem::path fake_game_record(const std::filesystem::path& dir) { return dir / "fake_game_record.txt"; }

// The fixture's record once it is complete, or "" after `timeout`.
inline std::string wait_for_record(const std::filesystem::path& dir,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string record = read_text(fake_game_record(dir));
        if (record.find("ready\n") != std::string::npos) return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Ends a fixture a test left running. The id is checked against the
// fixture's executable first: once the fixture has ended the id may belong to
// an unrelated process.
class ProcessGuard {
public:
    ProcessGuard(std::uint32_t pid, const std::filesystem::path& exe)
        : pid_(pid), exe_(std::filesystem::weakly_canonical(exe)) {}
    ~ProcessGuard() {
        std::error_code ec;
        const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
        if (pid_ > 0 && !ec && running == exe_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

private:
    std::uint32_t pid_;
    std::filesystem::path exe_;
};

}  // namespace qor::testing

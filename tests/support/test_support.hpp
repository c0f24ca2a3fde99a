/*
 * Gives tests a temporary folder removed on destruction, a guard that restores the working
 * directory, a polling wait with a deadline, and whole-file reads and writes. It also provides a
 * recorder that keeps log records under a mutex. The recorder's readers take a copy of the
 * records, so they can run while logging continues on other threads.
 */
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.hpp"

namespace qor::testing {

// A fresh folder under the system temp directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The process id plus a random number keeps parallel test processes, and several TempDirs
        // in one process, from sharing a folder.
        path_ = std::filesystem::temp_directory_path() /
                ("qor-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first so remove_all can enter folders a test made
        // unreadable. The error_code keeps the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// This computer's clock in seconds since 1970, UTC: what signatures are checked against.
inline std::uint64_t unix_seconds_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Runs the test body inside another working directory.
class ScopedCwd {
public:
    // old_ is captured before the change, and the destructor switches back to it.
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// Polls `done` until it holds or `limit` passes; true when it held. Tests
// wait on what they expect to see, never for a fixed time.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // done() is always checked once before the deadline, so even a zero limit tests the
        // condition.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Binary mode avoids newline translation. An existing file is truncated.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A missing or unreadable file yields an empty string.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// Collects log records written while it lives.
class LogRecorder {
public:
    // capture_ is declared after mutex_ and records_, so it is built after them and destroyed
    // before them. The callback it holds therefore never touches members that are gone.
    LogRecorder()
        : capture_([this](log::Level level, std::string_view target, std::string_view message) {
              std::lock_guard lock(mutex_);
              records_.push_back({level, std::string(target), std::string(message)});
          }) {}

    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    // Needs both the level and the whole message to match; the target is ignored.
    bool contains(log::Level level, std::string_view message) const {
        for (const auto& r : records()) {
            if (r.level == level && r.message == message) return true;
        }
        return false;
    }

    // Any level counts, and the message needs only to contain the part.
    bool contains_substring(std::string_view part) const {
        for (const auto& r : records()) {
            if (r.message.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    log::Capture capture_;
};

}  // namespace qor::testing

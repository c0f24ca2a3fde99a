#include <windows.h>

#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

HANDLE open_lock_file(const std::wstring& path, DWORD access, DWORD disposition) {
    // Not inheritable: a program started later (the game) gets no copy that
    // would keep the lock alive. Every sharing flag: the lock is what
    // excludes, not the opening.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::expected<FileLock, FileLock::Refusal> FileLock::try_lock(const std::filesystem::path& path, Mode mode) {
    const std::wstring wide = path.wstring();
    HANDLE file = open_lock_file(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder the user may not write: a lock file already there can still be locked.
        file = open_lock_file(wide, GENERIC_READ, OPEN_EXISTING);
    }
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(Refusal{false, last_error_text()});
    FileLock lock(reinterpret_cast<std::intptr_t>(file));
    // The whole range a file can have, whatever its length (it stays empty).
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) {
        const DWORD error = GetLastError();
        return std::unexpected(Refusal{error == ERROR_LOCK_VIOLATION, error_text(error)});
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the handle releases the locks taken through it.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    // What the caller may use, quotas counted.
    if (!GetDiskFreeSpaceExW(path.wstring().c_str(), &available, nullptr, nullptr)) {
        return std::unexpected(last_error_text());
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace qor::platform

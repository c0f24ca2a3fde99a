#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {

std::expected<FileLock, FileLock::Refusal> FileLock::try_lock(const std::filesystem::path& path, Mode mode) {
    // flock belongs to the open file description: a second open of the same
    // file, in this process or another, conflicts with it, and closing some
    // other descriptor of the file leaves it alone. A folder the user may
    // not write still lets a lock file that is already there be locked.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0) return std::unexpected(Refusal{false, errno_text(errno)});
    FileLock lock(fd);
    const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(Refusal{true, errno_text(errno)});
        return std::unexpected(Refusal{false, errno_text(errno)});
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
    // Closing the only descriptor of the description drops its lock.
    if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& path) {
    struct statvfs info {};
    while (::statvfs(path.c_str(), &info) != 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    // f_bavail: what an unprivileged writer may still use (f_bfree also
    // counts the blocks kept back for the superuser).
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace qor::platform

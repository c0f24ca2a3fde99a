/*
 * Reads a regular file through a POSIX descriptor owned by FileReader. open_regular opens without
 * blocking, checks with fstat that the target is a regular file, then clears O_NONBLOCK so later
 * reads block normally. Moves hand over the descriptor and leave -1 behind, which the destructor
 * treats as nothing to close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {

std::expected<FileReader, std::string> FileReader::open_regular(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // Wrapped before the checks, so each early return below closes the descriptor through the
    // destructor.
    FileReader reader(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return reader;
}

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileReader::~FileReader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::string> FileReader::read(std::span<char> into) {
    for (;;) {
        // One call, so fewer bytes than into.size() may arrive; 0 means end of file, and EINTR
        // retries the same read.
        const ssize_t n = ::read(static_cast<int>(handle_), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
}

}  // namespace qor::platform

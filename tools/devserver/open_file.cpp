/*
 * Owns one file descriptor, which the destructor or a replacing move assignment closes. A move
 * leaves the source at -1.
 */
#include "open_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qor::devserver {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> OpenFile::read_at(std::uint64_t offset, std::span<char> out) const {
    for (;;) {
        // pread leaves the file offset unchanged. An interrupted read (EINTR) is retried, and any
        // other error is returned as its strerror text.
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
}

}  // namespace qor::devserver

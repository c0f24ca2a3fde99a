/*
 * Writes files through a descriptor owned by FileWriter, opened in one of three ways: create
 * truncates or makes the file, create_new refuses any existing name, and append adds to the end of
 * a regular file only. write loops until every byte is out. close reports the close error that the
 * destructor would silently drop.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return FileWriter(fd);
}

std::expected<std::optional<FileWriter>, std::string> FileWriter::create_new(const std::filesystem::path& path) {
    // O_EXCL also refuses a link under the name rather than follow it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // EEXIST is not an error here: it comes back as an empty optional, kept apart from every
        // other failure.
        if (errno == EEXIST) return std::nullopt;
        return std::unexpected(errno_text(errno));
    }
    return FileWriter(fd);
}

std::expected<FileWriter, std::string> FileWriter::append(const std::filesystem::path& path, Access access) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          access == Access::Private ? 0600 : 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // Wrapped before the checks, so each early return below closes the descriptor.
    FileWriter writer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno_text(errno));
    // After this check, F_SETFL drops O_NONBLOCK and keeps O_APPEND; F_SETFL ignores the
    // access-mode bits, so passing O_WRONLY changes nothing.
    if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    (void)::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return writer;
}

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileWriter::~FileWriter() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> FileWriter::write(std::string_view data) {
    const int fd = static_cast<int>(handle_);
    while (!data.empty()) {
        // A short write is normal; the loop resumes from the first unwritten byte, and EINTR
        // retries the same call.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    // The handle is set to -1 before close runs, so the destructor never closes it again even when
    // close fails, and a second close() returns success.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace qor::platform

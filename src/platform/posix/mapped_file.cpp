/*
 * Maps a regular file read-only into memory and holds the mapping in MappedFile until it is
 * destroyed or moved from. open checks the file's type, emptiness and byte cap before mapping, and
 * closes the descriptor on every path. With Reading::Whole it asks the kernel to load every page
 * up front.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       Reading reading) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    // errno is saved at once, because the close inside fail could change it before it is reported.
    const int stat_error = errno;
    const auto fail = [fd](std::string why) {
        ::close(fd);
        return std::unexpected(std::move(why));
    };
    if (!stated) return fail(errno_text(stat_error));
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    // An empty file is refused, since mmap rejects a length of zero.
    if (info.st_size == 0) return fail(path.string() + " is empty");
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (reading == Reading::Whole ? MAP_POPULATE : 0), fd, 0);
    const int map_error = errno;
    ::close(fd);  // the mapping keeps the file
    if (data == MAP_FAILED) return std::unexpected(errno_text(map_error));
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

// A moved-from object has null data and size 0, which the destructor skips.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace qor::platform

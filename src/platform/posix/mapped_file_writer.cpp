/*
 * Creates a new file of a fixed size and maps it shared and writable, so stores into the memory
 * become the file's contents. MappedFileWriter owns both the mapping and the descriptor. release
 * drops both without reporting errors, while close reports the first failure. prepare lets a
 * writer fault in the pages of a range before filling it.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {

std::expected<MappedFileWriter, std::string> MappedFileWriter::create(const std::filesystem::path& path,
                                                                      std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    const auto fail = [fd](int code) {
        ::close(fd);
        return std::unexpected(errno_text(code));
    };
    // A zero size maps nothing: the writer holds only the descriptor of the empty file.
    if (size == 0) return MappedFileWriter(nullptr, 0, fd);
    // The blocks are taken now: a full disk fails here, not as a fault while writing.
    if (const int taken = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); taken != 0) {
        // When preallocation is unsupported (EOPNOTSUPP or EINVAL), ftruncate only sets the size
        // and reserves no blocks.
        if (taken != EOPNOTSUPP && taken != EINVAL) return fail(taken);
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(errno);
    }
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail(errno);
    return MappedFileWriter(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size), fd);
}

void MappedFileWriter::prepare(std::size_t offset, std::size_t length) const {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 and later; older kernels refuse it, which is fine
#endif
    if (!data_ || offset >= size_) return;
    // The start is rounded down to a page boundary and the end clipped to the mapping. E.g. with
    // 4096-byte pages, offset 5000 and length 10000 in a 12000-byte mapping advise bytes 4096 to
    // 12000.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = offset / page * page;
    const std::size_t end = std::min(size_, offset + length);
    ::madvise(data_ + first, end - first, MADV_POPULATE_WRITE);
}

MappedFileWriter::MappedFileWriter(MappedFileWriter&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

MappedFileWriter& MappedFileWriter::operator=(MappedFileWriter&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

MappedFileWriter::~MappedFileWriter() { release(); }

void MappedFileWriter::release() {
    if (data_) ::munmap(data_, size_);
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    // Resetting both fields makes a later release, close or destruction do nothing.
    data_ = nullptr;
    handle_ = -1;
}

std::expected<void, std::string> MappedFileWriter::close() {
    // Unmapped, the written pages go to the file as written ones do: no
    // stronger promise than the other files the launcher writes.
    int failure = 0;
    if (data_ && ::munmap(data_, size_) != 0) failure = errno;
    data_ = nullptr;
    // Both steps are always attempted, and a munmap failure is reported ahead of a close failure.
    if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0 && failure == 0) failure = errno;
    handle_ = -1;
    if (failure != 0) return std::unexpected(errno_text(failure));
    return {};
}

}  // namespace qor::platform

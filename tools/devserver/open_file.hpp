#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qor::devserver {

// A read-only file descriptor that closes itself.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Reads up to `out.size()` bytes at `offset`; 0 at the end of the file.
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> out) const;

private:
    int fd_ = -1;
};

}  // namespace qor::devserver

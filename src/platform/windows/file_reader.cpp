/*
 * Wraps a Windows file handle, stored as an integer, in a move-only reader: open_regular opens an
 * existing disk file for sequential reading, read fills a span with whatever one ReadFile call
 * returns, and the destructor or move assignment closes the handle.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

}  // namespace

std::expected<FileReader, std::string> FileReader::open_regular(const std::filesystem::path& path) {
    // Others may go on reading, writing or renaming it; a folder fails to open
    // (no backup semantics), and anything but a disk file is refused.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    // Wrapped before the type check so the destructor closes the handle when that check fails.
    FileReader reader(reinterpret_cast<std::intptr_t>(file));
    if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(narrow(path.native()) + " is not a regular file");
    return reader;
}

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

FileReader::~FileReader() {
    if (handle_ != kClosed) CloseHandle(as_handle(handle_));
}

std::expected<std::size_t, std::string> FileReader::read(std::span<char> into) {
    // ReadFile takes a DWORD count, so one call asks for at most 1 GiB; a larger span gets a short
    // read, and zero bytes means the end of the file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), into.data(), want, &got, nullptr)) return std::unexpected(last_error_text());
    return static_cast<std::size_t>(got);
}

}  // namespace qor::platform

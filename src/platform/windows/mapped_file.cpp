/*
 * Opens an existing file read-only, checks that it is a non-empty disk file no larger than the
 * caller's cap, and maps the whole file into memory as a read-only byte view. Only the view
 * outlives open: the file and mapping handles are closed once the view exists. The object then
 * owns just the view's address and length, and unmaps it on destruction or when a move assignment
 * replaces it.
 */
#include <windows.h>

#include <utility>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       Reading) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    // Every failure after the file opens goes through here, so the handle is closed before the
    // error returns.
    const auto fail = [file](std::string why) {
        CloseHandle(file);
        return std::unexpected(std::move(why));
    };
    if (GetFileType(file) != FILE_TYPE_DISK) return fail(narrow(path.wstring()) + " is not a regular file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return fail(last_error_text());
    // A zero-length file cannot be mapped, so it is turned away with its own message.
    if (size.QuadPart == 0) return fail(narrow(path.wstring()) + " is empty");
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
        return fail(narrow(path.wstring()) + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return fail(last_error_text());
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The error text is taken now, before the CloseHandle calls below can change the last error.
    const std::string map_error = view ? std::string() : last_error_text();
    // The view keeps the mapping and the file open until it is unmapped.
    CloseHandle(mapping);
    CloseHandle(file);
    if (view == nullptr) return std::unexpected(map_error);
    return MappedFile(static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size.QuadPart));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_) UnmapViewOfFile(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) UnmapViewOfFile(data_);
}

}  // namespace qor::platform

/*
 * Move-only writer over a Windows file handle held as an integer: create truncates or makes a
 * file, create_new makes one only if the name is free, append opens a disk file for appending,
 * write loops until every byte is written, and close reports the close error that the destructor
 * does not.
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

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    // Share mode 0 keeps anyone else from opening the file until this writer closes it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return FileWriter(reinterpret_cast<std::intptr_t>(file));
}

std::expected<std::optional<FileWriter>, std::string> FileWriter::create_new(const std::filesystem::path& path) {
    // The link itself is what has the name: a link there, even a dangling
    // one, makes this fail instead of creating where it points.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A taken name is a normal outcome, told apart from failure by an empty optional rather
        // than an error.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        return std::unexpected(error_text(error));
    }
    return FileWriter(reinterpret_cast<std::intptr_t>(file));
}

std::expected<FileWriter, std::string> FileWriter::append(const std::filesystem::path& path, Access) {
    // Others may read (and a second run append) while it is open; a link or
    // junction is opened as itself and refused below.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    // Wrapped before the checks so a refused handle is closed on return.
    FileWriter writer(reinterpret_cast<std::intptr_t>(file));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // If the tag query itself fails, the file counts as not a reparse point.
    const bool reparse = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (GetFileType(file) != FILE_TYPE_DISK || reparse) {
        return std::unexpected(narrow(path.wstring()) + " is not a regular file");
    }
    return writer;
}

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

FileWriter::~FileWriter() {
    if (handle_ != kClosed) CloseHandle(as_handle(handle_));
}

std::expected<void, std::string> FileWriter::write(std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr)) return std::unexpected(last_error_text());
        // WriteFile can write fewer bytes than asked; the rest goes out on the next pass, in
        // slices of at most 1 GiB because the count is a DWORD.
        data.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    // The handle is taken out first, so a second close or the later destructor does nothing even
    // when CloseHandle fails.
    const std::intptr_t handle = std::exchange(handle_, kClosed);
    if (handle != kClosed && !CloseHandle(as_handle(handle))) return std::unexpected(last_error_text());
    return {};
}

}  // namespace qor::platform

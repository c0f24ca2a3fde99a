/*
 * File system helpers for Windows: reading whole files under a size limit, writing a new file all
 * at once, replacing and copying files, and finding the executable, application data and font
 * folders. Both readers hand their open handle to read_opened, which checks that it is a disk file
 * and not a folder, then reads its full size. A small Handle class closes what they open on every
 * return.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {

namespace {

// Closes the handle on every path out of a function.
class Handle {
public:
    // Takes ownership of h; both nullptr and INVALID_HANDLE_VALUE count as no handle, since
    // Windows calls report failure with either value.
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
    HANDLE h_;
};

std::expected<std::string, std::string> read_opened(HANDLE file, const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
    // Pipes, consoles and devices are refused before any size is trusted.
    if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(narrow(path.wstring()) + " is not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::unexpected(last_error_text());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(error_text(ERROR_DIRECTORY));
    // The 64-bit size comes from two 32-bit halves; high 1 and low 16 give 4294967312.
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) {
        return std::unexpected(narrow(path.wstring()) + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, data.data() + done, chunk, &got, nullptr)) return std::unexpected(last_error_text());
        // A file that shrank after its size was read ends early here, and the resize below keeps
        // only the bytes actually read.
        if (got == 0) break;
        done += got;
    }
    data.resize(done);
    return data;
}

}  // namespace

std::expected<void, std::string> create_directories(const std::filesystem::path& path, Access) {
    // Folders under the user's profile inherit its owner-only permissions.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // An error is ignored when the folder exists anyway, so an existing directory counts as
    // success.
    if (ec && !std::filesystem::is_directory(path)) return std::unexpected(error_text(static_cast<DWORD>(ec.value())));
    return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view data, Access) {
    // CREATE_NEW fails on anything already there, a planted link included.
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::expected<void, std::string> result;
    {
        Handle file(raw);
        std::size_t done = 0;
        // The loop stops at the first failed write, and the file is flushed only when every byte
        // went out.
        while (result && done < data.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), data.data() + done, chunk, &written, nullptr)) {
                result = std::unexpected(last_error_text());
            }
            done += written;
        }
        if (result && !FlushFileBuffers(file.get())) result = std::unexpected(last_error_text());
    }
    // The Handle was closed at the end of the block above, so the partial file can be deleted
    // here.
    if (!result) DeleteFileW(path.c_str());
    return result;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // WRITE_THROUGH returns only once the move is on disk; REPLACE_EXISTING lets the move
    // overwrite the destination.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_error_text());
    }
    return {};
}

// Not std::filesystem::copy_file: GCC 12's libstdc++ takes any two files on
// one drive for the same file on Windows (no inode numbers) and refuses.
std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    // FALSE lets the copy overwrite an existing destination.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return std::unexpected(last_error_text());
    return {};
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    return read_opened(file.get(), path, max_bytes);
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Only other readers may share the file, and a link is opened as itself so it can be refused
    // below.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    // If this query fails, the link check is skipped and read_opened's own query reports the
    // error.
    if (GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return std::unexpected(narrow(path.wstring()) + " is a link");
    }
    return read_opened(file.get(), path, max_bytes);
}

std::expected<std::filesystem::path, std::string> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    // A buffer filled completely means a cut-off path, so it doubles each time: 260, 520 and on up
    // to 33280 characters over eight tries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(last_error_text());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::unexpected(std::string("executable path too long"));
}

std::expected<std::filesystem::path, std::string> application_data_dir() {
    const wchar_t* value = _wgetenv(L"APPDATA");
    if (value == nullptr) return std::unexpected(std::string("APPDATA environment variable not set"));
    return std::filesystem::path(value);
}

void set_environment_variable(const std::string& name, const std::filesystem::path& value) {
    _wputenv_s(widen(name).c_str(), value.wstring().c_str());
}

std::vector<std::filesystem::path> font_directories() {
    std::vector<std::filesystem::path> dirs;
    // The per-user font folder comes first when LOCALAPPDATA is set and not empty; the system
    // folder is always added after it.
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) {
        dirs.emplace_back(std::filesystem::path(local) / L"Microsoft" / L"Windows" / L"Fonts");
    }
    dirs.emplace_back(L"C:\\Windows\\Fonts");
    return dirs;
}

}  // namespace qor::platform

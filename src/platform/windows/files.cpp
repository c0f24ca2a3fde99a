#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path, std::string_view data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) {
            auto error = last_error_text();
            CloseHandle(file);
            return std::unexpected(error);
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        auto error = last_error_text();
        CloseHandle(file);
        return std::unexpected(error);
    }
    CloseHandle(file);
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_error_text());
    }
    return {};
}

std::expected<std::filesystem::path, std::string> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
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

std::vector<std::filesystem::path> font_directories() {
    std::vector<std::filesystem::path> dirs;
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) {
        dirs.emplace_back(std::filesystem::path(local) / L"Microsoft" / L"Windows" / L"Fonts");
    }
    dirs.emplace_back(L"C:\\Windows\\Fonts");
    return dirs;
}

}  // namespace qor::platform

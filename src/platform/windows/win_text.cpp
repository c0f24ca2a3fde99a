/*
 * Converts between UTF-8 and UTF-16 for the wide Windows calls, and turns system error codes into
 * UTF-8 text that ends with the numeric code.
 */
#include "platform/windows/win_text.hpp"

#include <cstdio>

namespace qor::platform {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // Two passes: the first call only measures the output length, and the second fills a string of
    // that size. A failed measure gives 0 and an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr) {
        std::wstring_view view(buffer, n);
        // FormatMessageW ends its text with a line break, which is trimmed here along with spaces.
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
            view.remove_suffix(1);
        }
        text = narrow(view);
    }
    if (buffer != nullptr) LocalFree(buffer);
    char code_text[32];
    std::snprintf(code_text, sizeof code_text, " (os error %lu)", static_cast<unsigned long>(code));
    // Code 5, for example, yields its message followed by " (os error 5)", or "Unknown error (os
    // error 5)" when no text is found.
    return (text.empty() ? std::string("Unknown error") : text) + code_text;
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace qor::platform

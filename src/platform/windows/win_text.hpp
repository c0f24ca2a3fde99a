#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qor::platform {

// UTF-8 <-> UTF-16 for the wide Windows API.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Text of GetLastError() (or `code`), as FormatMessageW words it.
std::string last_error_text();
std::string error_text(DWORD code);

}  // namespace qor::platform

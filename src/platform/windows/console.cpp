#include <windows.h>

#include <cstdio>

#include "platform/platform.hpp"

namespace qor::platform {

void attach_parent_console() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // Re-open the C streams on the console so printf and the logger reach it.
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace qor::platform

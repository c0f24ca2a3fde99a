#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace qor::platform {

// "No such file or directory (os error 2)": the system's words and the number.
inline std::string errno_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace qor::platform

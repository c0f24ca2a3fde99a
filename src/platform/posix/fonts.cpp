#include "platform/platform.hpp"

namespace qor::platform {

// No font service is asked here: fonts are found by path under
// font_directories(), where the distributions put them.
std::optional<SystemFont> system_font(FontScript, std::span<const std::string_view>, std::uint64_t) {
    return std::nullopt;
}

}  // namespace qor::platform

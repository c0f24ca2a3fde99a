#pragma once

#include <cstdint>
#include <span>

namespace qor::assets {

// Files from assets/ compiled into the program.
std::span<const std::uint8_t> embedded_icon();    // QOR.ico
std::span<const std::uint8_t> embedded_poster();  // poster.jpg, the default background

}  // namespace qor::assets

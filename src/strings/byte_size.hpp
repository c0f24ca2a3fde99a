#pragma once

#include <cstdint>
#include <string>

namespace qor::strings {

// The one way a size is shown to the player: B, KB, MB (one decimal) or GB
// (two decimals), 1024-based.
std::string byte_size_text(std::uint64_t bytes);

}  // namespace qor::strings

#include "app/assets/embedded_assets.hpp"

#include <cstddef>

// Defined in sources generated from assets/ by cmake/embed_file.cmake.
extern const unsigned char qor_icon_ico[];
extern const std::size_t qor_icon_ico_size;
extern const unsigned char qor_poster_jpg[];
extern const std::size_t qor_poster_jpg_size;

namespace qor::assets {

std::span<const std::uint8_t> embedded_icon() { return {qor_icon_ico, qor_icon_ico_size}; }

std::span<const std::uint8_t> embedded_poster() { return {qor_poster_jpg, qor_poster_jpg_size}; }

}  // namespace qor::assets

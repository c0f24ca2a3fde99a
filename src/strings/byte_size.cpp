#include "strings/byte_size.hpp"

#include <fmt/format.h>

namespace qor::strings {

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    const double n = static_cast<double>(bytes);
    if (bytes < kKiB) return fmt::format("{} B", bytes);
    if (bytes < kMiB) return fmt::format("{:.0f} KB", n / static_cast<double>(kKiB));
    if (bytes < kGiB) return fmt::format("{:.1f} MB", n / static_cast<double>(kMiB));
    return fmt::format("{:.2f} GB", n / static_cast<double>(kGiB));
}

}  // namespace qor::strings

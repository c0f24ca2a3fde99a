#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qor::pack {

// Lower-case hexadecimal digests of a file's content, read in 64 KiB blocks.
std::expected<std::string, std::string> file_md5_hex(const std::filesystem::path& path);
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

// Whether two files hold the same bytes.
std::expected<bool, std::string> same_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qor::pack

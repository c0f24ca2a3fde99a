#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qor::fs {

// Replaces the content of `path` without ever leaving a half-written file:
// the data goes to a sibling temporary file, is flushed, and is then moved
// onto `path` in one step. On failure the old file is untouched.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data);

// The sibling temporary used by write_file_atomically.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Reads a whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// A path as UTF-8 text for messages and logs, whatever the platform's own form.
std::string display(const std::filesystem::path& path);

// Human-readable text of an I/O failure on `path`.
std::string io_error_text(const std::error_code& ec);

namespace testing {
// Called after the temporary file is complete and before it replaces the
// target. Only tests set it, to simulate a process dying at that moment.
void set_before_replace_hook(std::function<void()> hook);
}  // namespace testing

}  // namespace qor::fs

#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace qor::fs {

// Replaces the content of `path` without ever leaving a half-written file:
// the data goes to a fresh sibling temporary (created exclusively, so a link
// planted beside the target is never followed), is flushed, and is then moved
// onto `path` in one step, or copied over it where the system refuses the
// move. On failure the old file is untouched and no temporary is left.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                                       platform::Access access = platform::Access::Shared);

// Moves `from` onto `to`; where the move is refused (a target held open by a
// scanner, say) copies over `to` and deletes `from`. A failed copy returns
// its error and leaves `from` where it is.
std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// "<name>.<16 random hex digits>.tmp" beside `path`.
std::filesystem::path unique_temporary_sibling(const std::filesystem::path& path);
bool is_temporary_sibling_of(const std::filesystem::path& candidate, const std::filesystem::path& path);

// Deletes the temporaries of `path` older than `older_than`: what saves that
// died before their rename left behind.
void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::minutes older_than);

// Reads a whole regular file of at most `max_bytes`; folders, FIFOs, devices
// and bigger files are refused without blocking.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Deletes `path` if it is there; a failure is of no consequence to the caller
// (a temporary that could not go is swept or overwritten later).
void remove_quietly(const std::filesystem::path& path);

// A path as UTF-8 text for messages and logs, whatever the platform's own form.
std::string display(const std::filesystem::path& path);

// Human-readable text of an I/O failure.
std::string io_error_text(const std::error_code& ec);

namespace testing {
// Called after the temporary file is complete and before it replaces the
// target. Only tests set it, to simulate a process dying at that moment.
void set_before_replace_hook(std::function<void()> hook);
// Stands in for the system's move in move_into_place. Only tests set it, to
// make the move fail where the system would refuse it.
void set_move_override(std::function<std::expected<void, std::string>(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to)>
                           move);
}  // namespace testing

}  // namespace qor::fs

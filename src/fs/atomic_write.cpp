/*
 * Writes files through a randomly named sibling temporary that is then moved onto the target, and
 * sweeps temporaries left behind by interrupted writes. write_file_atomically sweeps first, writes
 * the temporary through the platform layer, runs the test hook, and then calls move_into_place,
 * which copies over the target when the move is refused. Two function-local statics hold the test
 * hook and the move override; while they are empty, the platform calls are used.
 */
#include "fs/atomic_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace qor::fs {
namespace {

std::function<void()>& before_replace_hook() {
    static std::function<void()> hook;
    return hook;
}

using MoveFn = std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>;

MoveFn& move_override() {
    static MoveFn move;
    return move;
}

}  // namespace

namespace testing {
void set_before_replace_hook(std::function<void()> hook) { before_replace_hook() = std::move(hook); }
void set_move_override(MoveFn move) { move_override() = std::move(move); }
}  // namespace testing

std::string display(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    // The UTF-8 code units are copied byte for byte into an ordinary string.
    return std::string(utf8.begin(), utf8.end());
}

std::string io_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::filesystem::path unique_temporary_sibling(const std::filesystem::path& path) {
    // Eight random bytes give the 16 lowercase hex digits that is_temporary_sibling_of expects;
    // "save.json" becomes "save.json.<16 hex>.tmp".
    std::array<std::uint8_t, 8> tag{};
    platform::secure_random(tag);
    std::string suffix = ".";
    for (std::uint8_t b : tag) suffix += fmt::format("{:02x}", b);
    suffix += ".tmp";
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
}

std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto& override_move = move_override();
    // The override replaces only the move; the copy fallback below always uses the platform.
    const auto moved = override_move ? override_move(from, to) : platform::replace_file(from, to);
    if (moved) return {};
    // On a failed copy `from` stays in place, and write_file_atomically then removes it.
    if (auto copied = platform::copy_file_over(from, to); !copied) return std::unexpected(copied.error());
    std::error_code ec;
    // A temporary that cannot be deleted after a successful copy does not fail the call; the sweep
    // removes it later.
    std::filesystem::remove(from, ec);
    return {};
}

bool is_temporary_sibling_of(const std::filesystem::path& candidate, const std::filesystem::path& path) {
    const std::string name = candidate.filename().string();
    const std::string base = path.filename().string();
    constexpr std::size_t kTag = 1 + 16 + 4;  // ".<16 hex>.tmp"
    // For a base of "a.json" (6 bytes), only a 27-byte name can match, and uppercase hex digits
    // never do.
    if (name.size() != base.size() + kTag || !name.starts_with(base) || !name.ends_with(".tmp")) return false;
    if (name[base.size()] != '.') return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size() + 1), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::minutes older_than) {
    std::error_code ec;
    // A bare file name is looked for in the current directory.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto now = std::filesystem::file_time_type::clock::now();
    // The first iteration error ends the sweep silently; an unreadable folder just leaves its
    // temporaries.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_sibling_of(it->path(), path)) continue;
        std::error_code item_ec;
        const auto written = std::filesystem::last_write_time(it->path(), item_ec);
        // A file whose write time cannot be read is kept; age is measured on the filesystem clock.
        if (!item_ec && now - written >= older_than) std::filesystem::remove(it->path(), item_ec);
    }
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                                       platform::Access access) {
    // A save that died before its rename left its temporary; one that old
    // belongs to no save still running.
    remove_stale_temporaries(path, std::chrono::minutes(10));
    // A fresh random name for each call keeps concurrent saves of one target from sharing a
    // temporary.
    const std::filesystem::path tmp = unique_temporary_sibling(path);
    if (auto written = platform::write_new_file(tmp, data, access); !written) return written;
    // Runs only once the temporary is fully written, so a test can stop the process between the
    // write and the replace.
    if (const auto& hook = before_replace_hook()) hook();
    if (auto moved = move_into_place(tmp, path); !moved) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return moved;
    }
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return platform::read_regular_file(path, max_bytes);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qor::fs

#include "fs/atomic_write.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/platform.hpp"

namespace qor::fs {
namespace {

std::function<void()>& before_replace_hook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

namespace testing {
void set_before_replace_hook(std::function<void()> hook) { before_replace_hook() = std::move(hook); }
}  // namespace testing

std::string display(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string io_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return tmp;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path tmp = temporary_sibling(path);
    if (auto written = platform::write_file_flushed(tmp, data); !written) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return std::unexpected(written.error());
    }
    if (const auto& hook = before_replace_hook()) hook();
    if (auto moved = platform::replace_file(tmp, path); !moved) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return std::unexpected(moved.error());
    }
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::error_code dir_ec;
    if (std::filesystem::is_directory(path, dir_ec)) {
        return std::unexpected(io_error_text(std::make_error_code(std::errc::is_a_directory)));
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec) || ec) {
            if (!ec) ec = std::make_error_code(std::errc::permission_denied);
        } else {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return std::unexpected(io_error_text(ec));
    }
    // One read of the known size: font collections run to tens of megabytes.
    const std::streamoff size = in.tellg();
    if (size <= 0) {  // not seekable, or a size the file system does not know (/proc): stream it
        in.clear();
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::unexpected(io_error_text(std::make_error_code(std::errc::io_error)));
        return data;
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(data.data(), size)) {
        return std::unexpected(io_error_text(std::make_error_code(std::errc::io_error)));
    }
    return data;
}

}  // namespace qor::fs

/*
 * File-system helpers for the POSIX build: making folder chains with a chosen mode, writing a new
 * file and syncing it, renaming and copying over, reading files under a byte cap, and finding
 * per-user data and font folders from the environment. Fd closes a raw descriptor on every return.
 * read_regular_file and read_private_file open and check a file, then share read_opened, which
 * keeps the cap while reading.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"

namespace qor::platform {
namespace {

// Private keeps group and others out; all these modes still pass through the process umask.
mode_t file_mode(Access access) { return access == Access::Private ? 0600 : 0644; }
mode_t folder_mode(Access access) { return access == Access::Private ? 0700 : 0755; }

// Closes the descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, std::string> read_opened(int fd, const struct stat& info, const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    // A size already over the cap is refused before any buffer is allocated.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::unexpected(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    }
    // The size may change under us; never read past the cap either way.
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (true) {
        // When the buffer is full, a file already at the cap is probed for one more byte, and any
        // byte means it grew past the cap. Otherwise the buffer doubles, to at least 4096 and at
        // most the cap. E.g. a file that reports 0 bytes reads into 4096, then 8192. With
        // max_bytes 0, only an empty file passes.
        if (done == data.size()) {
            if (data.size() >= max_bytes) {
                char probe = 0;
                const ssize_t more = ::read(fd, &probe, 1);
                if (more > 0) return std::unexpected(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
                break;
            }
            data.resize(std::min<std::uint64_t>(max_bytes, std::max<std::size_t>(data.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Trims to what was actually read, since the file may have shrunk.
    data.resize(done);
    return data;
}

}  // namespace

// Walks up to the first folder that exists, then creates each missing one on the way back down
// with the same mode. EEXIST is accepted, but the name must then be a folder.
std::expected<void, std::string> create_directories(const std::filesystem::path& path, Access access) {
    if (path.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
    // The root's parent is itself, so this check ends the recursion there.
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_directories(path.parent_path(), access); !parent) return parent;
    }
    if (::mkdir(path.c_str(), folder_mode(access)) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    if (!std::filesystem::is_directory(path, ec)) return std::unexpected(errno_text(ENOTDIR));
    return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view data,
                                                Access access) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode(access)));
    if (!fd.valid()) return std::unexpected(errno_text(errno));
    // The umask may have widened nothing but could have narrowed; private
    // files get exactly their mode.
    if (access == Access::Private) (void)::fchmod(fd.get(), 0600);
    // Data is synced and the close checked before success is reported. On any failure the partly
    // written file is unlinked; O_EXCL made it a new file, so nothing that existed before is
    // removed.
    auto written = write_all(fd.get(), data);
    if (written && ::fsync(fd.get()) != 0) written = std::unexpected(errno_text(errno));
    if (written && ::close(fd.release()) != 0) written = std::unexpected(errno_text(errno));
    if (!written) ::unlink(path.c_str());
    return written;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // On POSIX, rename swaps in the new file under the target name in one step.
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(errno_text(ec.value()));
    return {};
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
    // Only a regular file goes back to blocking reads; read_opened refuses anything else.
    if (S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return read_opened(fd.get(), info, path, max_bytes);
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NOFOLLOW refuses a symlink as the last component, so the owner and mode checked belong to
    // the file itself.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
    // The owner must be the effective user, with no group or other bits set; e.g. mode 0640 fails
    // because 0640 & 077 is 040.
    if (S_ISREG(info.st_mode) && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
        return std::unexpected(path.string() + " is not private to this user");
    }
    if (S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return read_opened(fd.get(), info, path, max_bytes);
}

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code ec;
    // On Linux, /proc/self/exe links to the running program's file.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
    return path;
}

void set_environment_variable(const std::string& name, const std::filesystem::path& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::expected<std::filesystem::path, std::string> application_data_dir() {
    // APPDATA is checked before XDG_DATA_HOME, and an empty value counts as unset; without either,
    // HOME/.local/share is used.
    for (const char* name : {"APPDATA", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".local" / "share";
    return std::unexpected(std::string("APPDATA environment variable not set"));
}

std::vector<std::filesystem::path> font_directories() {
    // Per-user folders come first when HOME is set, then the system-wide ones.
    std::vector<std::filesystem::path> dirs;
    if (const char* home = std::getenv("HOME"); home && *home) {
        dirs.emplace_back(std::filesystem::path(home) / ".local" / "share" / "fonts");
        dirs.emplace_back(std::filesystem::path(home) / ".fonts");
    }
    dirs.emplace_back("/usr/local/share/fonts");
    dirs.emplace_back("/usr/share/fonts");
    return dirs;
}

}  // namespace qor::platform

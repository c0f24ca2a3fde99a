// Data protection for the current user, in the spirit of DPAPI: a blob can be
// opened only with this user's secret on this machine. The secret is a random
// 32-byte file only the user can read; the sealing key is derived from it and
// the machine identity, so copying a blob to another account or another
// machine (even together with the secret file) does not open it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <system_error>

#include "crypto/aes_gcm.hpp"
#include "crypto/digest.hpp"
#include "platform/platform.hpp"
#include "platform/posix/errno_text.hpp"
#include "text/utf8.hpp"

namespace qor::platform {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kSecretSize = 32;
constexpr std::string_view kKeyContext = "QOR Login user protection v1";

using Secret = std::array<std::uint8_t, kSecretSize>;


std::expected<std::filesystem::path, std::string> secret_path() {
    auto base = application_data_dir();
    if (!base) return std::unexpected(base.error());
    return *base / "QOR Login" / ".protection-key";
}

std::string machine_identity() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line)) {
            const auto id = text::trim_ascii(line);
            if (!id.empty()) return std::string(id);
        }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) return host;
    return {};
}

// Reads the secret, refusing one that other users could have read: a key
// that leaked protects nothing.
std::expected<Secret, std::string> read_secret(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return std::unexpected("protection key " + path.string() + " is not private to this user");
    }
    Secret secret{};
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::read(fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    char extra = 0;
    const bool longer = ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (done != secret.size() || longer) return std::unexpected("protection key " + path.string() + " is damaged");
    return secret;
}

// Creates the secret without ever exposing a partial file: it is written
// under a unique name and linked into place, so a concurrent creator either
// wins or finds the complete file of the other.
std::expected<Secret, std::string> create_secret(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));

    Secret secret{};
    secure_random(secret);
    std::filesystem::path tmp = path;
    std::array<std::uint8_t, 8> tag{};
    secure_random(tag);
    tmp += fmt::format(".{}-{:02x}.tmp", ::getpid(), fmt::join(tag, ""));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text(errno));
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                         ::fsync(fd) == 0;
    const int write_err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(write_err));
    }
    if (::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return secret;
    }
    const int link_err = errno;
    if (link_err == EEXIST) {
        ::unlink(tmp.c_str());
        return read_secret(path);
    }
    // File systems without hard links: a plain rename, racy only against a
    // second first-time creator at the same instant.
    if (::rename(tmp.c_str(), path.c_str()) == 0) return secret;
    const int rename_err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(rename_err));
}

std::expected<crypto::Aes256Gcm, std::string> user_cipher(bool create_if_missing) {
    auto path = secret_path();
    if (!path) return std::unexpected(path.error());
    auto secret = read_secret(*path);
    if (!secret && create_if_missing) {
        struct stat info {};
        if (::lstat(path->c_str(), &info) != 0 && errno == ENOENT) secret = create_secret(*path);
    }
    if (!secret) return std::unexpected(secret.error());

    std::string context(kKeyContext);
    context.push_back('\0');
    context += machine_identity();
    const auto key = crypto::hmac_sha256(*secret, crypto::as_bytes(context));
    return crypto::Aes256Gcm(key);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(std::span<const std::uint8_t> plain) {
    auto cipher = user_cipher(/*create_if_missing=*/true);
    if (!cipher) return std::unexpected(cipher.error());
    auto envelope = crypto::seal_envelope(*cipher, plain);
    if (!envelope) return std::unexpected(envelope.error());
    std::vector<std::uint8_t> blob;
    blob.reserve(1 + envelope->size());
    blob.push_back(kBlobVersion);
    blob.insert(blob.end(), envelope->begin(), envelope->end());
    return blob;
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(std::span<const std::uint8_t> protected_bytes) {
    if (protected_bytes.empty() || protected_bytes[0] != kBlobVersion) {
        return std::unexpected(std::string("unknown protected data format"));
    }
    auto cipher = user_cipher(/*create_if_missing=*/false);
    if (!cipher) return std::unexpected(cipher.error());
    return crypto::open_envelope(*cipher, protected_bytes.subspan(1));
}

}  // namespace qor::platform

// POSIX systems offer no per-user data protection of their own; the saved
// login brings its own scheme (storage/user_protection), keyed in part by the
// machine identity read here.

#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/platform.hpp"

namespace qor::platform {

bool has_system_user_protection() { return false; }

std::expected<std::vector<std::uint8_t>, std::string> system_protect_for_user(std::span<const std::uint8_t>) {
    return std::unexpected(std::string("this system offers no data protection of its own"));
}

std::expected<std::vector<std::uint8_t>, std::string> system_unprotect_for_user(std::span<const std::uint8_t>) {
    return std::unexpected(std::string("this system offers no data protection of its own"));
}

std::string machine_identity() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string line;
        if (in && std::getline(in, line)) {
            const auto first = line.find_first_not_of(" \t\r\n");
            const auto last = line.find_last_not_of(" \t\r\n");
            if (first != std::string::npos) return line.substr(first, last - first + 1);
        }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) return host;
    return {};
}

}  // namespace qor::platform

// The system resolver has the same interface on both systems; only the
// headers and Winsock's start-up differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <string>

#include "platform/platform.hpp"

namespace qor::platform {

std::optional<std::string> first_ipv4_address(std::string_view host) {
#ifdef _WIN32
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(std::string(host).c_str(), "0", &hints, &found) != 0) return std::nullopt;
    std::optional<std::string> result;
    for (addrinfo* a = found; a != nullptr && !result; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result = text;
    }
    freeaddrinfo(found);
    return result;
}

}  // namespace qor::platform

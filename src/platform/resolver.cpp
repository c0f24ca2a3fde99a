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

#include <algorithm>
#include <string>

#include "platform/platform.hpp"

namespace qor::platform {

std::vector<std::string> resolve_ipv4(std::string_view host, std::uint16_t port) {
#ifdef _WIN32
    // Winsock must be started once per process before getaddrinfo works; call_once keeps that to
    // one start even when several threads resolve at the same time.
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
    // Any resolver failure, an unknown host included, yields an empty list, the same as a host
    // with no IPv4 address.
    if (getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        // The same address can come back more than once; the linear search keeps the first of
        // each, in resolver order.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

}  // namespace qor::platform

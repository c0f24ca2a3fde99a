/*
 * Lists the machine's network links on Linux. It walks the getifaddrs list for link-layer
 * (AF_PACKET) entries, keeps each entry's name, loopback flag and up to 8 hardware-address bytes,
 * and returns them ordered by interface index.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.hpp"

namespace qor::platform {

std::expected<std::vector<NetworkAdapter>, std::string> network_adapters() {
    ifaddrs* list = nullptr;
    // The error carries the errno number, not its text.
    if (::getifaddrs(&list) != 0) return std::unexpected("Failed to get adapter info: " + std::to_string(errno));

    std::vector<std::pair<int, NetworkAdapter>> indexed;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        NetworkAdapter adapter;
        adapter.name = a->ifa_name ? a->ifa_name : "";
        adapter.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        // sll_addr holds 8 bytes, so a larger declared length is clamped to keep the copy inside
        // it.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, 8);
        adapter.hardware_address.assign(link->sll_addr, link->sll_addr + length);
        // Tunnels and other links without a hardware address cannot identify
        // the machine; the Windows adapter list has no such entries either.
        const bool no_address = std::all_of(adapter.hardware_address.begin(), adapter.hardware_address.end(),
                                            [](std::uint8_t b) { return b == 0; });
        // The loopback link, whose address is all zeros, is still kept.
        if (no_address && !adapter.loopback) continue;
        indexed.emplace_back(link->sll_ifindex, std::move(adapter));
    }
    ::freeifaddrs(list);

    if (indexed.empty()) return std::unexpected(std::string("No network adapters found"));
    // The sort is stable, so entries with the same index keep the order getifaddrs gave them.
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NetworkAdapter> adapters;
    for (auto& [index, adapter] : indexed) adapters.push_back(std::move(adapter));
    return adapters;
}

}  // namespace qor::platform

/*
 * Lists the machine's network adapters through GetAdaptersInfo, asking once for the buffer size
 * and then filling an aligned buffer, and returns each adapter's description, loopback flag and
 * hardware address.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"

namespace qor::platform {

std::expected<std::vector<NetworkAdapter>, std::string> network_adapters() {
    ULONG size = 0;
    // The sizing call writes the needed byte count into size; zero means there is no adapter list
    // to fetch.
    GetAdaptersInfo(nullptr, &size);
    if (size == 0) return std::unexpected(std::string("No network adapters found"));

    // IP_ADAPTER_INFO needs its natural alignment; a byte buffer has none.
    std::vector<IP_ADAPTER_INFO> buffer(size / sizeof(IP_ADAPTER_INFO) + 1);
    size = static_cast<ULONG>(buffer.size() * sizeof(IP_ADAPTER_INFO));
    const ULONG result = GetAdaptersInfo(buffer.data(), &size);
    if (result != ERROR_SUCCESS) return std::unexpected("Failed to get adapter info: " + std::to_string(result));

    std::vector<NetworkAdapter> adapters;
    for (const IP_ADAPTER_INFO* info = buffer.data(); info != nullptr; info = info->Next) {
        NetworkAdapter adapter;
        adapter.name = info->Description;
        adapter.loopback = info->Type == MIB_IF_TYPE_LOOPBACK;
        // The copy is capped at eight bytes and at the field's size, so a larger reported length
        // cannot read past the array.
        const std::size_t length = std::min<std::size_t>({info->AddressLength, 8, sizeof info->Address});
        adapter.hardware_address.assign(info->Address, info->Address + length);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace qor::platform

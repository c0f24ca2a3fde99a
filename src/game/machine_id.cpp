/*
 * Turns the platform's adapter list into the login identity: machine_id fetches the adapters, and
 * machine_id_from picks and formats one, so it can be given a list directly.
 */
#include "game/machine_id.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qor::game {

std::expected<std::string, std::string> machine_id() {
    auto adapters = platform::network_adapters();
    if (!adapters) return std::unexpected(adapters.error());
    return machine_id_from(*adapters);
}

std::expected<std::string, std::string> machine_id_from(const std::vector<platform::NetworkAdapter>& adapters) {
    const auto chosen = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return !a.loopback; });
    if (chosen == adapters.end()) return std::unexpected(std::string("No suitable network adapter found"));
    // At most 8 address bytes are used, so a six-byte address 00 1A 2B 3C 4D 5E gives
    // "00-1A-2B-3C-4D-5E", and an empty address gives an empty id.
    const std::size_t length = std::min<std::size_t>(chosen->hardware_address.size(), 8);
    std::string id;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) id += '-';
        id += fmt::format("{:02X}", chosen->hardware_address[i]);
    }
    return id;
}

}  // namespace qor::game

#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace qor::game {

// The machine identity sent with every login: the hardware address of the
// first non-loopback adapter, as upper-case hex pairs joined by "-".
std::expected<std::string, std::string> machine_id();
std::expected<std::string, std::string> machine_id_from(const std::vector<platform::NetworkAdapter>& adapters);

}  // namespace qor::game

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/proxy_setting.hpp"

namespace qor::network {

// The proxy a request to `url` goes through under `setting` (always of mode
// Address): the player's proxy, the one the system's settings name for the
// address, or nothing (direct). A system setting that cannot be read as a
// proxy is logged once and ignored.
std::optional<config::ProxySetting> proxy_route(const config::ProxySetting& setting, std::string_view url);

}  // namespace qor::network

#include <cstdio>

#include "config/app_config.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

int main() {
    qor::platform::attach_parent_console();
    qor::log::init(qor::log::colour_wanted_from_environment());
    qor::log::info(qor::log::target::kRoot, "QOR Launcher starting...");

    auto config = qor::config::load_config();
    if (!config) {
        qor::log::warn(qor::log::target::kApp, "Failed to load config, using default: {}", config.error());
    }
    return 0;
}

// Saving and clearing the server settings account.page.
#include <fmt/format.h>

#include "app/launcher_app.hpp"
#include "strings/utf8.hpp"

namespace qor::app {

using texts::Text;

bool LauncherApp::save_settings_enabled() const {
    return !strings::trim_unicode_space(settings.server_url).empty() && !strings::trim_unicode_space(settings.aes_key).empty();
}

void LauncherApp::save_settings() {
    account.page.message.reset();
    const std::string server_url(strings::trim_unicode_space(settings.server_url));
    const std::string aes_key(strings::trim_unicode_space(settings.aes_key));
    const std::string update_url(strings::trim_unicode_space(settings.update_url));
    const std::string manifest_url(strings::trim_unicode_space(settings.manifest_url));

    if (auto valid = config::validate_server_settings(server_url, aes_key); !valid) {
        return show_message(row(Text::InvalidConfiguration) + ": " + valid.error(), true);
    }

    config::AppConfig next = config;
    next.server_url = server_url;
    next.aes_key = aes_key;
    next.update_api_url = update_url;
    next.client_manifest_url = manifest_url;
    if (auto saved = config::save_config(next); !saved) {
        return show_message(row(Text::SaveFailed) + ": " + saved.error(), true);
    }

    const bool addresses_changed =
        next.update_api_url != config.update_api_url || next.client_manifest_url != config.client_manifest_url;
    config = std::move(next);
    refill_settings_fields();
    texts = texts::table_for(config.language);
    if (addresses_changed) start_update_check();

    auto key = config::parse_aes_key(config.aes_key);
    if (!key) return show_message(fmt::format("Failed to parse AES key: {}", key.error()), true);
    auto client = network::ApiClient::create(config.server_url, *key, services.http_options);
    if (!client) return show_message(fmt::format("Failed to initialize network client: {}", client.error()), true);
    api_client_ = std::move(*client);
    show_message(row(Text::SettingsSaved), false);
}

void LauncherApp::clear_settings() { settings = {}; }

}  // namespace qor::app

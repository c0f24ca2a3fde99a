// Saving and clearing the server settings page.
#include <fmt/format.h>

#include <charconv>

#include "app/launcher_app.hpp"
#include "config/proxy_setting.hpp"
#include "strings/utf8.hpp"
#include "texts/fill.hpp"

namespace qor::app {

using texts::Text;

namespace {

// Whole KiB per second; empty counts as no limit.
std::optional<std::uint64_t> parse_download_limit(std::string_view text) {
    // Empty text means no limit, returned as 0. from_chars accepts only digits and the end check
    // rejects trailing text, so "512" gives 512, while "-1", "+5", "12k" and values past 64 bits
    // give nullopt.
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Only the server address and the AES key must be non-blank after trimming; save_settings
// validates them properly.
bool LauncherApp::save_settings_enabled() const {
    return !strings::trim_unicode_space(settings_.server_url).empty() && !strings::trim_unicode_space(settings_.aes_key).empty();
}

void LauncherApp::save_settings() {
    account_.page.message.reset();
    const std::string server_url(strings::trim_unicode_space(settings_.server_url));
    const std::string aes_key(strings::trim_unicode_space(settings_.aes_key));
    const std::string update_url(strings::trim_unicode_space(settings_.update_url));
    const std::string manifest_url(strings::trim_unicode_space(settings_.manifest_url));

    // Each check below runs before anything is stored, so an invalid page changes neither the
    // proxy password nor the settings file.
    if (auto valid = config::validate_server_settings(server_url, aes_key); !valid) {
        return show_message(row(Text::InvalidConfiguration) + ": " + valid.error(), true);
    }
    const auto limit = parse_download_limit(strings::trim_unicode_space(settings_.download_limit));
    if (!limit) return show_message(row(Text::InvalidConfiguration) + ": " + std::string(status_texts().download_limit_invalid), true);
    const auto proxy = config::parse_proxy_setting(settings_.proxy);
    if (!proxy) {
        const std::string why = config::proxy_problem_text(proxy.error(), status_texts());
        return show_message(row(Text::InvalidConfiguration) + ": " + texts::fill_in(status_texts().proxy_invalid, why),
                            true);
    }
    // A password typed into the address goes where the password field's
    // goes: protected storage, first, so a settings file is never saved
    // for a proxy whose password could not be kept.
    if (auto stored = store_proxy_password(*proxy, proxy->password.empty() ? settings_.proxy_password : proxy->password);
        !stored) {
        return show_message(row(Text::SaveFailed) + ": " + stored.error(), true);
    }

    // Works on a copy, so config_ and everything derived from it stay as they were if saving
    // fails.
    config::AppConfig next = config_;
    next.server_url = server_url;
    next.aes_key = aes_key;
    next.update_api_url = update_url;
    next.client_manifest_url = manifest_url;
    next.download_limit_kib = *limit;
    next.proxy = proxy->stored();
    if (auto saved = config::save_config(next); !saved) {
        return show_message(row(Text::SaveFailed) + ": " + saved.error(), true);
    }

    // Compared before config_ is replaced, because afterwards both sides would be equal.
    const bool addresses_changed =
        next.update_api_url != config_.update_api_url || next.client_manifest_url != config_.client_manifest_url;
    config_ = std::move(next);
    // Running downloads follow the new budget at their next look (well within a second).
    rate_limit_->set_bytes_per_second(config::download_limit_bytes(config_));
    refill_settings_fields();
    texts_ = texts::table_for(config_.language);
    // The update check is rerun only when the update or manifest address changed, not for a change
    // of server or key alone.
    if (addresses_changed) start_update_check();

    // The settings are already saved at this point. If the key or client cannot be built,
    // api_client_ keeps the previous client and the error is shown.
    auto key = config::parse_aes_key(config_.aes_key);
    if (!key) return show_message(fmt::format("Failed to parse AES key: {}", key.error()), true);
    auto client = network::ApiClient::create(config_.server_url, *key, http_options());
    if (!client) return show_message(fmt::format("Failed to initialize network client: {}", client.error()), true);
    api_client_ = std::move(*client);
    show_message(row(Text::SettingsSaved), false);
}

// Resets only the typed fields; the saved configuration is untouched.
void LauncherApp::clear_settings() { settings_ = {}; }

}  // namespace qor::app

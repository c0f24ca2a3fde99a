#include "app/render/view_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/byte_size.hpp"
#include "app/launcher_app.hpp"
#include "texts/status_texts.hpp"
#include "text/utf8.hpp"

namespace qor::app {
namespace {

float clamp01(float f) { return std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f); }

}  // namespace

int progress_percent(float fraction) { return static_cast<int>(std::round(static_cast<double>(clamp01(fraction)) * 100.0)); }

float progress_fill_width(float fraction, float bar_width) { return clamp01(fraction) * (bar_width - 4.0f); }

std::string version_line(const LauncherApp& app) {
    if (app.updater.installed) {
        return fmt::format(fmt::runtime(status::kInstalledVersionLine), app.updater.current_version, app.updater.latest_version);
    }
    return fmt::format(fmt::runtime(status::kTargetVersionLine), app.updater.target_version.value_or(app.updater.latest_version));
}

std::vector<std::string_view> changing_texts(const LauncherApp& app) {
    const UpdaterView& u = app.updater;
    std::vector<std::string_view> out{u.status_text, u.notice, u.current_version, u.latest_version, u.node_text,
                                      app.login.username, app.reg.username, app.reg.qq, app.cp.username,
                                      app.settings.server_url, app.settings.update_url, app.settings.manifest_url};
    if (u.last_error) out.push_back(*u.last_error);
    if (u.target_version) out.push_back(*u.target_version);
    if (app.page.message) out.push_back(*app.page.message);
    return out;
}

std::optional<CardPicture> card_picture(const LauncherApp& app) {
    // Pictures and the poster are JPEG files, which have no transparency.
    const BackgroundState& bg = app.background;
    if (app.config.bg_mode == config::BgMode::Video) {
        if (bg.video_frame) return CardPicture{*bg.video_frame, bg.video_frame_opaque};
    } else if (bg.selected_picture < bg.picture_images.size() && bg.picture_images[bg.selected_picture]) {
        return CardPicture{*bg.picture_images[bg.selected_picture], true};
    }
    if (app.poster_texture) return CardPicture{*app.poster_texture, true};
    return std::nullopt;
}

std::string gateway_text(std::string_view server_url) {
    std::string_view url = text::trim_unicode_space(server_url);
    if (url.empty()) return std::string(status::kGatewayUnconfigured);
    if (url.starts_with("https://")) {
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    }
    return std::string(url.substr(0, url.find('/')));
}

std::vector<std::string> news_lines(std::string_view notice) {
    std::string_view source = text::trim_unicode_space(notice).empty() ? status::kWelcomeText : notice;
    std::vector<std::string> lines;
    while (!source.empty()) {
        const auto lf = source.find('\n');
        std::string_view line = source.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_unicode_space(line);
        if (!line.empty()) lines.push_back(std::string(status::kNewsBullet) + std::string(line));
        if (lf == std::string_view::npos) break;
        source.remove_prefix(lf + 1);
    }
    return lines;
}

ActionButtonState action_button_state(const LauncherApp& app) {
    if (app.updater.installed) {
        if (app.updater.busy) return {std::string(status::kActionUpdating), false, ButtonAction::None};
        if (app.updater.forced_update && !app.updater.pending_patches.empty()) {
            return {fmt::format(fmt::runtime(status::kActionUpdateNow), app.updater.latest_version), true,
                    ButtonAction::UpdateNow};
        }
        return {std::string(status::kActionEnterGame), app.sign_in_enabled(), ButtonAction::EnterGame};
    }
    if (app.updater.downloading) return {std::string(status::kActionPauseDownload), true, ButtonAction::PauseDownload};
    if (app.updater.busy) return {std::string(status::kActionProbingNodes), false, ButtonAction::None};
    if (app.updater.downloaded_bytes > 0) return {std::string(status::kActionResumeDownload), true, ButtonAction::StartDownload};
    if (app.updater.total_bytes > 0) {
        return {fmt::format(fmt::runtime(status::kActionDownloadSized), text::byte_size_text(app.updater.total_bytes)), true,
                ButtonAction::StartDownload};
    }
    return {std::string(status::kActionDownload), true, ButtonAction::StartDownload};
}

std::optional<ActionButtonState> secondary_button_state(const LauncherApp& app) {
    if (app.updater.installed && !app.updater.busy && !app.updater.pending_patches.empty() && !app.updater.forced_update) {
        return ActionButtonState{fmt::format(fmt::runtime(status::kSecondaryOptionalUpdate), app.updater.latest_version), true,
                                 ButtonAction::UpdateNow};
    }
    if (app.updater.installed && !app.updater.busy && app.updater.last_error) {
        if (!app.updater.pending_patches.empty()) {
            return ActionButtonState{std::string(status::kSecondaryRetryPatches), true, ButtonAction::UpdateNow};
        }
        return ActionButtonState{std::string(status::kSecondaryRecheck), true, ButtonAction::RecheckUpdates};
    }
    if (!app.updater.installed && !app.updater.busy && app.updater.last_error) {
        return ActionButtonState{std::string(status::kSecondaryReselectNodes), true, ButtonAction::StartDownload};
    }
    return std::nullopt;
}

StatusTone status_tone(const LauncherApp& app) {
    if (app.updater.last_error) return StatusTone::Error;
    if (!app.updater.pending_patches.empty() && !app.updater.busy) return StatusTone::Warning;
    if (progress_percent(app.updater.progress) < 100 || app.updater.busy) return StatusTone::Normal;
    return StatusTone::Success;
}

}  // namespace qor::app

#include "app/render/view_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/byte_size.hpp"
#include "app/launcher_app.hpp"
#include "app/status_texts.hpp"
#include "text/utf8.hpp"

namespace qor::app {
namespace {

float clamp01(float f) { return std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f); }

}  // namespace

int progress_percent(float fraction) { return static_cast<int>(std::round(static_cast<double>(clamp01(fraction)) * 100.0)); }

float progress_fill_width(float fraction, float bar_width) { return clamp01(fraction) * (bar_width - 4.0f); }

std::string version_line(const LauncherApp& app) {
    if (app.installed) {
        return fmt::format(fmt::runtime(status::kInstalledVersionLine), app.current_version, app.latest_version);
    }
    return fmt::format(fmt::runtime(status::kTargetVersionLine), app.target_version.value_or(app.latest_version));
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
    if (app.installed) {
        if (app.busy) return {std::string(status::kActionUpdating), false, ButtonAction::None};
        if (app.forced_update && !app.pending_patches.empty()) {
            return {fmt::format(fmt::runtime(status::kActionUpdateNow), app.latest_version), true,
                    ButtonAction::UpdateNow};
        }
        const bool ready = !app.login_username.empty() && !app.login_password.empty() &&
                           app.pending_op == PendingOp::None;
        return {std::string(status::kActionEnterGame), ready, ButtonAction::EnterGame};
    }
    if (app.downloading) return {std::string(status::kActionPauseDownload), true, ButtonAction::PauseDownload};
    if (app.busy) return {std::string(status::kActionProbingNodes), false, ButtonAction::None};
    if (app.downloaded_bytes > 0) return {std::string(status::kActionResumeDownload), true, ButtonAction::StartDownload};
    if (app.total_bytes > 0) {
        return {fmt::format(fmt::runtime(status::kActionDownloadSized), byte_size_text(app.total_bytes)), true,
                ButtonAction::StartDownload};
    }
    return {std::string(status::kActionDownload), true, ButtonAction::StartDownload};
}

std::optional<ActionButtonState> secondary_button_state(const LauncherApp& app) {
    if (app.installed && !app.busy && !app.pending_patches.empty() && !app.forced_update) {
        return ActionButtonState{fmt::format(fmt::runtime(status::kSecondaryOptionalUpdate), app.latest_version), true,
                                 ButtonAction::UpdateNow};
    }
    if (app.installed && !app.busy && app.last_error) {
        if (!app.pending_patches.empty()) {
            return ActionButtonState{std::string(status::kSecondaryRetryPatches), true, ButtonAction::UpdateNow};
        }
        return ActionButtonState{std::string(status::kSecondaryRecheck), true, ButtonAction::RecheckUpdates};
    }
    if (!app.installed && !app.busy && app.last_error) {
        return ActionButtonState{std::string(status::kSecondaryReselectNodes), true, ButtonAction::StartDownload};
    }
    return std::nullopt;
}

StatusTone status_tone(const LauncherApp& app) {
    if (app.last_error) return StatusTone::Error;
    if (!app.pending_patches.empty() && !app.busy) return StatusTone::Warning;
    if (progress_percent(app.progress) < 100 || app.busy) return StatusTone::Normal;
    return StatusTone::Success;
}

}  // namespace qor::app

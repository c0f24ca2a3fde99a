/*
 * Pure functions that turn the app's updater, account, settings and media state into what the
 * window shows: the two buttons' labels, enabled flags and actions, the status tone, word and
 * line, the version and gateway texts, the news lines and the card picture. None of them draws.
 * Several build on one another: status_line takes the retry label from secondary_button_state,
 * which sizes its offer with download_size, and status_tone uses progress_percent. changing_texts
 * gathers status_line, version_line and the form fields so the font code can learn their glyphs.
 * In each chooser, the order of the checks sets which state wins.
 */
#include "app/render/view_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "strings/byte_size.hpp"
#include "app/launcher_app.hpp"
#include "texts/status_texts.hpp"
#include "texts/fill.hpp"
#include "updater/report_text.hpp"
#include "strings/utf8.hpp"

namespace qor::app {
namespace {

// NaN becomes 0 first, because std::clamp passes NaN through unchanged, which would give a NaN
// width or an undefined int cast.
float clamp01(float f) { return std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f); }

}  // namespace

// One patch without a size makes the whole total unknown, rather than returning an understated
// sum.
std::optional<std::uint64_t> download_size(const std::vector<documents::PatchItem>& patches) {
    std::uint64_t total = 0;
    for (const auto& patch : patches) {
        // The patch run fetches the delta archive first where one is offered.
        const std::optional<std::uint64_t> size = patch.delta && patch.delta->size ? patch.delta->size : patch.size;
        if (!size) return std::nullopt;
        total += *size;
    }
    return total;
}

// Rounding is to the nearest whole number: 0.426 gives 43, 1.7 is clamped to 100, and NaN gives 0.
int progress_percent(float fraction) { return static_cast<int>(std::round(static_cast<double>(clamp01(fraction)) * 100.0)); }

// For a 204-wide bar at 0.5, the inner width is 200 and the fill is 100.
float progress_fill_width(float fraction, float bar_width) { return clamp01(fraction) * (bar_width - 4.0f); }

std::string version_line(const LauncherApp& app) {
    const texts::StatusTexts& t = app.status_texts();
    if (app.updater().installed) {
        return texts::fill_in(t.installed_version_line, texts::version_name(app.updater().current_version, t),
                              texts::version_name(app.updater().latest_version, t));
    }
    // When nothing is installed, the chosen target is shown, falling back to the latest version
    // when none is chosen.
    return texts::fill_in(t.target_version_line,
                          texts::version_name(app.updater().target_version.value_or(app.updater().latest_version), t));
}

std::vector<std::string> changing_texts(const LauncherApp& app) {
    const updater::UpdaterState& u = app.updater();
    // The status line carries names from the network (files, versions, routes):
    // it is built here as the status bar builds it.
    const AccountPanel& account = app.account();
    const SettingsForm& settings = app.settings();
    // Typed form fields are included so their glyphs are ready before they are drawn.
    std::vector<std::string> out{status_line(app), version_line(app), u.notice,
                                 account.login.username, account.registration.username, account.registration.qq,
                                 account.password_change.username, settings.server_url, settings.update_url,
                                 settings.manifest_url};
    if (account.page.message) out.push_back(*account.page.message);
    return out;
}

std::optional<CardPicture> card_picture(const LauncherApp& app) {
    // Pictures and the poster are JPEG files, which have no transparency.
    const BackgroundState& bg = app.media().state;
    // In video mode with no frame yet, and in picture mode with the index out of range or the
    // picture not yet loaded, the code falls through to the poster.
    if (app.config().bg_mode == config::BgMode::Video) {
        if (bg.video_frame) return CardPicture{*bg.video_frame, bg.video_frame_opaque};
    } else if (bg.selected_picture < bg.picture_images.size() && bg.picture_images[bg.selected_picture]) {
        return CardPicture{*bg.picture_images[bg.selected_picture], true};
    }
    if (app.media().poster()) return CardPicture{*app.media().poster(), true};
    return std::nullopt;
}

std::string gateway_text(std::string_view server_url, const texts::StatusTexts& t) {
    std::string_view url = strings::trim_unicode_space(server_url);
    if (url.empty()) return std::string(t.gateway_unconfigured);
    if (url.starts_with("https://")) {
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    }
    return std::string(url.substr(0, url.find('/')));
}

std::vector<std::string> news_lines(std::string_view notice, const texts::StatusTexts& t) {
    // A notice that is empty or only blanks shows the built-in welcome text instead.
    std::string_view source = strings::trim_unicode_space(notice).empty() ? t.welcome_text : notice;
    std::vector<std::string> lines;
    while (!source.empty()) {
        const auto lf = source.find('\n');
        std::string_view line = source.substr(0, lf);
        // CRLF endings lose their CR before trimming. "a\r\n\n  b" gives two lines, bullet + "a"
        // and bullet + "b".
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = strings::trim_unicode_space(line);
        if (!line.empty()) lines.push_back(std::string(t.news_bullet) + std::string(line));
        if (lf == std::string_view::npos) break;
        source.remove_prefix(lf + 1);
    }
    return lines;
}

ActionButtonState action_button_state(const LauncherApp& app) {
    const texts::StatusTexts& t = app.status_texts();
    // For an installed game the order is: repairing, busy, a forced update with patches pending,
    // then enter game, enabled as sign_in_enabled decides.
    if (app.updater().installed) {
        if (app.updater().repairing) return {std::string(t.action_pause_repair), true, ButtonAction::PauseRepair};
        if (app.updater().busy) return {std::string(t.action_updating), false, ButtonAction::None};
        if (app.updater().forced_update && !app.updater().pending_patches.empty()) {
            return {texts::fill_in(t.action_update_now, texts::version_name(app.updater().latest_version, t)), true,
                    ButtonAction::UpdateNow};
        }
        return {std::string(t.action_enter_game), app.sign_in_enabled(), ButtonAction::EnterGame};
    }
    // For a game not yet installed the order is: downloading, busy, partly downloaded (resume), a
    // known total (sized download), then a plain download.
    if (app.updater().downloading) return {std::string(t.action_pause_download), true, ButtonAction::PauseDownload};
    if (app.updater().busy) return {std::string(t.action_probing_nodes), false, ButtonAction::None};
    if (app.updater().downloaded_bytes > 0) return {std::string(t.action_resume_download), true, ButtonAction::StartDownload};
    if (app.updater().total_bytes > 0) {
        return {texts::fill_in(t.action_download_sized, strings::byte_size_text(app.updater().total_bytes)), true,
                ButtonAction::StartDownload};
    }
    return {std::string(t.action_download), true, ButtonAction::StartDownload};
}

std::optional<ActionButtonState> secondary_button_state(const LauncherApp& app) {
    const texts::StatusTexts& t = app.status_texts();
    // The order is: an optional update, then resuming a paused repair, then retrying after an
    // error. Only optional updates are offered here; forced ones take the main button.
    if (app.updater().installed && !app.updater().busy && !app.updater().pending_patches.empty() && !app.updater().forced_update) {
        // The version and, as the full client's button does, the size to download.
        std::string offer = texts::version_name(app.updater().latest_version, t);
        // The size is appended only when every patch publishes one.
        if (const auto size = download_size(app.updater().pending_patches)) offer += " · " + strings::byte_size_text(*size);
        return ActionButtonState{texts::fill_in(t.secondary_optional_update, offer), true, ButtonAction::UpdateNow};
    }
    if (app.updater().installed && !app.updater().busy && app.updater().repair_paused) {
        return ActionButtonState{std::string(t.secondary_resume_repair), true, ButtonAction::RecheckUpdates};
    }
    if (app.updater().installed && !app.updater().busy && app.updater().last_error) {
        if (!app.updater().pending_patches.empty()) {
            return ActionButtonState{std::string(t.secondary_retry_patches), true, ButtonAction::UpdateNow};
        }
        return ActionButtonState{std::string(t.secondary_recheck), true, ButtonAction::RecheckUpdates};
    }
    // Before install, a failed run offers to pick nodes again, which maps to StartDownload.
    if (!app.updater().installed && !app.updater().busy && app.updater().last_error) {
        return ActionButtonState{std::string(t.secondary_reselect_nodes), true, ButtonAction::StartDownload};
    }
    return std::nullopt;
}

StatusTone status_tone(const LauncherApp& app) {
    // An error wins over everything. Pending patches or a paused repair show a warning only while
    // the updater is idle.
    if (app.updater().last_error) return StatusTone::Error;
    if (!app.updater().pending_patches.empty() && !app.updater().busy) return StatusTone::Warning;
    if (app.updater().repair_paused && !app.updater().busy) return StatusTone::Warning;
    // The test uses the rounded percentage, so 0.994 (99) is still Normal, while 0.996 rounds to
    // 100.
    if (progress_percent(app.updater().progress) < 100 || app.updater().busy) return StatusTone::Normal;
    // Nothing was checked: not an error, but not a green "passed" either.
    if (app.updater().core_files_unchecked) return StatusTone::Normal;
    return StatusTone::Success;
}

std::string status_line(const LauncherApp& app) {
    const texts::StatusTexts& t = app.status_texts();
    if (app.updater().last_error) {
        // A failed request ends with the button that tries again.
        const auto retry_button = secondary_button_state(app);
        // With no secondary button, the retry hint is empty.
        const std::string retry = retry_button ? texts::fill_in(t.retry_press, retry_button->label) : std::string();
        return updater::failure_text(*app.updater().last_error, t, retry);
    }
    return updater::status_line_text(app.updater().status, t);
}

StatusWord status_word(const LauncherApp& app) {
    const updater::UpdaterState& v = app.updater();
    const texts::StatusTexts& t = app.status_texts();
    const bool error = v.last_error.has_value();
    // For an installed game, busy is checked before the error, so a busy updater shows "updating"
    // even while last_error is set.
    if (v.installed) {
        if (v.busy) return {t.word_updating, 212, 164, 74};
        if (!error && v.repair_paused) return {t.word_repair_paused, 246, 208, 126};
        if (!error && !v.pending_patches.empty()) return {t.word_update_available, 246, 208, 126};
        if (!error) return {t.word_ready, 132, 218, 152};
        return {t.word_check_failed, 242, 118, 108};
    }
    if (v.downloading) return {t.word_downloading, 212, 164, 74};
    // Paused wins over an error once nothing is downloading.
    if (v.paused) return {t.word_paused, 246, 208, 126};
    if (!error) return {t.word_awaiting_download, 246, 208, 126};
    return {t.word_download_failed, 242, 118, 108};
}

}  // namespace qor::app

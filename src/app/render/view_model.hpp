#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/texture_store.hpp"
#include "documents/version_info.hpp"
#include "texts/status_texts.hpp"

namespace qor::app {

class LauncherApp;

// Pure derivations of what the window shows, kept apart from drawing so
// they can be checked without a GPU.

// The whole percentage shown beside the progress bar (0 to 100, halves away from zero).
int progress_percent(float fraction);
// Width of the filled part of a progress bar `bar_width` wide (2 px inset each side).
float progress_fill_width(float fraction, float bar_width);

// "当前版本: v…   |   最新版本: v…" or "未安装本体   |   目标版本: v…".
std::string version_line(const LauncherApp& app);

// The server URL as shown after "网关节点: ".
std::string gateway_text(std::string_view server_url, const texts::StatusTexts& t);

// Lines of the news box: the notice or the built-in welcome text, split at
// line feeds, trimmed, blank lines skipped, each with its "▪ " marker.
std::vector<std::string> news_lines(std::string_view notice, const texts::StatusTexts& t);

// Texts of the state that the window draws and that are not fixed: the
// status line (or its failure), the version line, server replies and what
// the forms hold.
std::vector<std::string> changing_texts(const LauncherApp& app);

// What the picture card shows: in video mode the current video frame, in
// picture mode the selected picture once loaded; else the default poster.
// None when even the poster is missing (the card shows only its fill).
struct CardPicture {
    TextureRef texture;
    bool opaque = false;  // no pixel lets the card's fill show through
};
std::optional<CardPicture> card_picture(const LauncherApp& app);

enum class ButtonAction { None, EnterGame, UpdateNow, PauseDownload, StartDownload, RecheckUpdates, PauseRepair };

struct ActionButtonState {
    std::string label;
    bool enabled = false;
    ButtonAction action = ButtonAction::None;
};

ActionButtonState action_button_state(const LauncherApp& app);
// What a patch run over `patches` downloads (delta archives where offered);
// none when a size is not published.
std::optional<std::uint64_t> download_size(const std::vector<documents::PatchItem>& patches);
std::optional<ActionButtonState> secondary_button_state(const LauncherApp& app);

// Colour of the status text: error, pending, working or done.
enum class StatusTone { Error, Warning, Normal, Success };
StatusTone status_tone(const LauncherApp& app);

// The status line in the configured language: the last failure, or what the
// updater says now.
std::string status_line(const LauncherApp& app);

// The short badge beside the remember-password box, with its colour.
struct StatusWord {
    std::string_view word;
    std::uint8_t r, g, b;
    bool operator==(const StatusWord&) const = default;
};
StatusWord status_word(const LauncherApp& app);

}  // namespace qor::app

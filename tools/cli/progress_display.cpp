#include "progress_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "strings/controls.hpp"
#include "strings/utf8.hpp"

namespace qor::cli {
namespace {

// The bar's widths in cells, widest first: it narrows a step at a time
// before the status is cut.
constexpr int kBarWidths[] = {30, 20, 10, 5};
constexpr int kFewestCells = 5;
// "[", "]" and " 100%" around the cells.
constexpr int kBarFrame = 7;
constexpr std::string_view kCut = "...";

// Back to the line's start and clear it.
constexpr std::string_view kClearLine = "\r\x1b[2K";

// The part of a status that names the step, before any running numbers.
std::string_view step_of(std::string_view status) {
    const auto colon = status.find(": ");
    return colon == std::string_view::npos ? status : status.substr(0, colon);
}

int percent_of(float fraction) {
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    return static_cast<int>(std::round(f * 100));
}

// Status text is partly outside text (file names from a server's list); a
// control character in it must not move the cursor or drive the terminal.
std::string without_controls(std::string_view text) {
    return strings::replace_controls(text, [](char32_t) { return std::string("?"); });
}

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string ProgressDisplay::bar(float fraction, int cells) {
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    const int filled = static_cast<int>(std::round(f * cells));
    return fmt::format("[{}{}] {:3}%", std::string(filled, '#'), std::string(cells - filled, '-'), percent_of(fraction));
}

std::string ProgressDisplay::fit_line(std::string_view status, float fraction, int columns) {
    const int usable = std::max(columns - 1, 1);
    if (usable < kBarFrame + kFewestCells) return fmt::format("{}%", percent_of(fraction));
    const std::string text = without_controls(status);
    // The status's numbers (sizes, speed, time left) say more than the
    // bar's width: the bar narrows first.
    const int wanted = text.empty() ? 0 : static_cast<int>(strings::column_count(text)) + 1;  // with its space
    int cells = kFewestCells;
    for (const int width : kBarWidths) {
        if (width + kBarFrame + wanted <= usable) {
            cells = width;
            break;
        }
    }
    std::string line = bar(fraction, cells);
    const int room = usable - (cells + kBarFrame) - 1;  // after the space
    if (text.empty() || room <= static_cast<int>(kCut.size())) return line;
    line += ' ';
    if (strings::column_count(text) <= static_cast<std::size_t>(room)) {
        line += text;
    } else {
        line += strings::prefix_within_columns(text, static_cast<std::size_t>(room) - kCut.size());
        line += kCut;
    }
    return line;
}

void ProgressDisplay::draw_locked(const std::string& line) {
    write(stream_, std::string(kClearLine) + line);
    bar_line_ = line;
    bar_open_ = true;
}

void ProgressDisplay::show(std::string_view status, float fraction) {
    std::lock_guard lock(mutex_);
    if (terminal_) {
        const std::string line = fit_line(status, fraction, columns_());
        if (!bar_open_ || line != bar_line_) draw_locked(line);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool new_step = step_of(status) != step_of(last_status_);
    if (status == last_status_ || (!new_step && now - last_line_ < std::chrono::seconds(1))) return;
    last_status_ = std::string(status);
    last_line_ = now;
    write(stream_, fmt::format("{:3}% {}\n", percent_of(fraction), status));
}

void ProgressDisplay::print(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string out;
    if (bar_open_) out += kClearLine;
    out += line;
    if (!line.ends_with('\n')) out += '\n';
    if (bar_open_) out += bar_line_;
    write(stream_, out);
}

void ProgressDisplay::finish() {
    std::lock_guard lock(mutex_);
    if (!bar_open_) return;
    write(stream_, "\n");
    bar_open_ = false;
}

}  // namespace qor::cli

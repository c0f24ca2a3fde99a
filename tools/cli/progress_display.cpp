#include "progress_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qor::cli {
namespace {

// The part of a status that names the step, before any running numbers.
std::string_view step_of(std::string_view status) {
    const auto colon = status.find(": ");
    return colon == std::string_view::npos ? status : status.substr(0, colon);
}

}  // namespace

std::string ProgressDisplay::bar(float fraction) {
    constexpr int kCells = 30;
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    const int filled = static_cast<int>(std::round(f * kCells));
    return fmt::format("[{}{}] {:3}%", std::string(filled, '#'), std::string(kCells - filled, '-'),
                       static_cast<int>(std::round(f * 100)));
}

void ProgressDisplay::show(std::string_view status, float fraction) {
    if (terminal_) {
        // Back to the line's start, clear it, draw again.
        const std::string line = fmt::format("\r\x1b[2K{} {}", bar(fraction), status);
        std::fwrite(line.data(), 1, line.size(), stream_);
        std::fflush(stream_);
        bar_open_ = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool new_step = step_of(status) != step_of(last_status_);
    if (status == last_status_ || (!new_step && now - last_line_ < std::chrono::seconds(1))) return;
    last_status_ = std::string(status);
    last_line_ = now;
    const std::string line = fmt::format("{:3}% {}\n", static_cast<int>(std::round(std::clamp(fraction, 0.0f, 1.0f) * 100)), status);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

void ProgressDisplay::finish() {
    if (!bar_open_) return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    bar_open_ = false;
}

}  // namespace qor::cli

#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qor::cli {

// Shows a long job's progress on standard error: on a terminal one bar that
// redraws itself in place, otherwise a plain line whenever the step changes
// (at most one a second while the text only counts up). Lines printed while
// the bar is drawn go above it, so the bar stays one line. Safe to use from
// several threads (log lines arrive from the job's).
class ProgressDisplay {
public:
    // `columns` gives the terminal's width at each redraw.
    ProgressDisplay(bool terminal, std::function<int()> columns, std::FILE* stream = stderr)
        : terminal_(terminal), columns_(std::move(columns)), stream_(stream) {}
    ~ProgressDisplay() { finish(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(std::string_view status, float fraction);
    // One line of text (a line end is added when missing).
    void print(std::string_view line);
    // Ends the bar's line, so what is printed next starts on its own.
    void finish();

    // "[#########-----------]  45%" with `cells` cells.
    static std::string bar(float fraction, int cells = 30);

    // The bar's line for a terminal `columns` wide: the bar and its
    // percentage always, then the status. The bar narrows (30, 20, 10, then
    // 5 cells) so the status fits whole; what still does not fit is cut
    // short with "..." at a character's edge. The last column stays empty (a character there makes many terminals
    // wrap, and "\r" would then return to the wrong row). Width is counted
    // in display columns; control characters in the status are shown as "?".
    static std::string fit_line(std::string_view status, float fraction, int columns);

private:
    void draw_locked(const std::string& line);

    bool terminal_;
    std::function<int()> columns_;
    std::FILE* stream_;
    std::mutex mutex_;
    bool bar_open_ = false;
    std::string bar_line_;  // the line last drawn, for redrawing under a printed one
    std::string last_status_;
    std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace qor::cli

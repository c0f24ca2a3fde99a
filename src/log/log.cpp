/*
 * Writes log lines to standard output through one process-wide facility guarded by a mutex. write
 * filters by level, escapes control characters and removes passwords from addresses. It then hands
 * the message to the newest Capture or formats a timestamped line. Capture objects form a stack,
 * and only the most recent receives messages.
 */
#include "log/log.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "strings/controls.hpp"
#include "strings/url_userinfo.hpp"

namespace qor::log {
namespace {

// The shared state behind the mutex; captures acts as a stack, and only its back entry is used.
struct Facility {
    std::mutex mutex;
    bool colour = false;
    Level max_level = Level::Info;
    std::vector<std::function<void(Level, std::string_view, std::string_view)>> captures;
};

// A function-local static is built on first use, so logging before init runs without colour at the
// Info filter.
Facility& facility() {
    static Facility f;
    return f;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        // Names are padded to five characters so the columns after them line up.
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

std::string utc_timestamp() {
    using namespace std::chrono;
    // The clock is floored to microseconds and split into a date and a time of day; 2 h 5 min
    // 7.000123 s past midnight prints as 02:05:07.000123Z.
    const auto now = floor<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

}  // namespace

std::string escape_controls(std::string_view text) {
    return strings::replace_controls(text, [](char32_t c) -> std::string {
        switch (c) {
            case '\n': return "\\n";
            case '\r': return "\\r";
            case '\t': return "\\t";
            default: break;
        }
        const auto code = static_cast<std::uint32_t>(c);
        return c >= 0x80 ? fmt::format("\\u{{{:04x}}}", code) : fmt::format("\\x{:02x}", code);
    });
}

bool colour_wanted_from_environment() {
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR that is unset or set to an empty string means colour is wanted.
    return no_colour == nullptr || *no_colour == '\0';
}

void init(bool colour) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.colour = colour;
    f.max_level = Level::Info;
}

// Error is the first enumerator, so the Info filter admits Error, Warn and Info and rejects Debug
// and Trace.
bool enabled(Level level) { return level <= facility().max_level; }

std::string format_line(Level level, std::string_view target, std::string_view message, bool colour) {
    const std::string stamp = utc_timestamp();
    if (!colour) return fmt::format("{} {} {}: {}\n", stamp, level_name(level), target, message);
    constexpr std::string_view dim = "\x1b[2m";
    constexpr std::string_view reset = "\x1b[0m";
    return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", dim, stamp, reset, level_colour(level), level_name(level), reset,
                       dim, target, reset, message);
}

void write(Level level, std::string_view target, std::string_view raw_message) {
    auto& f = facility();
    if (!enabled(level)) return;
    // Messages carry outside text (server replies, file names, addresses);
    // none of it may forge a line or drive the terminal.
    const bool clean = !strings::has_control(raw_message);
    // An escaped copy is made only when a control character is present; otherwise the caller's
    // text is used directly.
    const std::string escaped = clean ? std::string() : escape_controls(raw_message);
    std::string_view message = clean ? raw_message : std::string_view(escaped);
    // An address with a password in it is logged without the password.
    std::string redacted;
    // Only text containing both "://" and "@" is passed to the userinfo remover.
    if (message.find("://") != std::string_view::npos && message.find('@') != std::string_view::npos) {
        redacted = strings::without_userinfo_in(message);
        message = redacted;
    }
    // The lock is taken after the message is prepared and held across the sink call or the write,
    // so lines from different threads do not interleave.
    std::lock_guard lock(f.mutex);
    // While any Capture exists, nothing reaches standard output.
    if (!f.captures.empty()) {
        f.captures.back()(level, target, message);
        return;
    }
    const std::string line = format_line(level, target, message, f.colour);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Capture::Capture(std::function<void(Level, std::string_view, std::string_view)> sink) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.captures.push_back(std::move(sink));
}

// Pops the back entry, so Capture objects must be destroyed in the reverse order of their
// creation.
Capture::~Capture() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.captures.pop_back();
}

}  // namespace qor::log

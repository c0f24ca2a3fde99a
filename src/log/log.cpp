#include "log/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "strings/url_userinfo.hpp"

namespace qor::log {
namespace {

struct Facility {
    std::mutex mutex;
    bool colour = false;
    Level max_level = Level::Info;
    std::vector<std::function<void(Level, std::string_view, std::string_view)>> captures;
};

Facility& facility() {
    static Facility f;
    return f;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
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
    const auto now = floor<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F (C2 80..C2 9F) are the C1 controls some terminals obey.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[++i]));
        } else if (!is_control(c)) {
            out.push_back(text[i]);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

bool colour_wanted_from_environment() {
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

void init(bool colour) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.colour = colour;
    f.max_level = Level::Info;
}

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
    const bool clean = std::none_of(raw_message.begin(), raw_message.end(),
                                    [](char c) { return is_control(static_cast<unsigned char>(c)) || c == '\xC2'; });
    const std::string escaped = clean ? std::string() : escape_controls(raw_message);
    std::string_view message = clean ? raw_message : std::string_view(escaped);
    // An address with a password in it is logged without the password.
    std::string redacted;
    if (message.find("://") != std::string_view::npos && message.find('@') != std::string_view::npos) {
        redacted = strings::without_userinfo_in(message);
        message = redacted;
    }
    std::lock_guard lock(f.mutex);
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

Capture::~Capture() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.captures.pop_back();
}

}  // namespace qor::log

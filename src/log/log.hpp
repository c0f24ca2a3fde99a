#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace qor::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Module paths used as log targets.
namespace target {
inline constexpr std::string_view kRoot = "qor_launcher";
inline constexpr std::string_view kConfig = "qor_launcher::config";
inline constexpr std::string_view kStorage = "qor_launcher::storage";
inline constexpr std::string_view kApp = "qor_launcher::app";
inline constexpr std::string_view kHandlers = "qor_launcher::app::handlers";
inline constexpr std::string_view kBg = "qor_launcher::app::bg";
inline constexpr std::string_view kVideo = "qor_launcher::app::video::webp";
inline constexpr std::string_view kCdn = "qor_launcher::cf_cdn";
inline constexpr std::string_view kGame = "qor_launcher::game";
inline constexpr std::string_view kPlatformWindows = "qor_launcher::platform::windows";
}  // namespace target

// True unless NO_COLOR is set to a non-empty value.
bool colour_wanted_from_environment();

// Installs the process-wide facility: standard output, info filter.
void init(bool colour);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// `text` with control characters written out ("\n", "\x1b", "\u{009b}"):
// write() applies it to every message, so outside text cannot forge a log
// line or send escape sequences to the terminal.
std::string escape_controls(std::string_view text);

// Formats one line without writing it; exposed for tests of the layout.
std::string format_line(Level level, std::string_view target, std::string_view message, bool colour);

// Redirects every written line to `sink` for the lifetime of the object;
// used by tests that assert on log output.
class Capture {
public:
    explicit Capture(std::function<void(Level, std::string_view target, std::string_view message)> sink);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
};

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace qor::log

// Takes the place of QOR.exe in a demo game folder: shows what the launcher
// handed over and appends the same record to standin-game.log in the working
// directory, so a script can check the launch after the fact.
//
// The login token is a secret: the console gets its length and first four
// characters, the log its length and a SHA-256 prefix (enough to match it
// against the server's record without keeping it).
//
//   QOR.exe [--linger[=SECONDS]] TOKEN...
//
// --linger keeps the process alive a few seconds (default 5, at most 60), so a
// running game can be seen from the launcher.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/digest.hpp"

namespace {

constexpr const char* kGameEnvironment[] = {"GAME_SERVER_IP", "QOR_PLUGIN_ENABLED", "QOR_PLUGIN_PATH",
                                            "QOR_POLICY_TOKEN"};
constexpr std::size_t kDigestPrefix = 16;

std::string utc_now() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
    return text;
}

struct Options {
    std::vector<std::string> args;
    int linger_seconds = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--linger") {
            o.linger_seconds = 5;
        } else if (a.starts_with("--linger=")) {
            o.linger_seconds = std::clamp(std::atoi(argv[i] + 9), 0, 60);
        } else {
            o.args.emplace_back(a);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    const std::string when = utc_now();

    // One "key=value" per line; an unset variable is "NAME unset" so that an
    // empty value and a missing one stay distinguishable.
    std::string record = "record " + when + " pid=" + std::to_string(::getpid()) + "\n";
    std::string shown = "standin-game: started " + when + "\n";
    record += "argc=" + std::to_string(opt.args.size()) + "\n";
    shown += "  arguments: " + std::to_string(opt.args.size()) + "\n";
    for (std::size_t i = 0; i < opt.args.size(); ++i) {
        const std::string& arg = opt.args[i];
        const std::string n = std::to_string(i + 1);
        record += "arg" + n + "_length=" + std::to_string(arg.size()) + "\n";
        record += "arg" + n + "_sha256_prefix=" + qor::crypto::sha256_hex(arg).substr(0, kDigestPrefix) + "\n";
        shown += "  argument " + n + ": " + std::to_string(arg.size()) + " characters, begins \"" +
                 arg.substr(0, 4) + "\"\n";
    }
    for (const char* name : kGameEnvironment) {
        if (const char* value = std::getenv(name)) {
            record += std::string(name) + "=" + value + "\n";
            shown += std::string("  ") + name + "=" + value + "\n";
        } else {
            record += std::string(name) + " unset\n";
            shown += std::string("  ") + name + " unset\n";
        }
    }
    record += "end\n";

    std::fputs(shown.c_str(), stdout);
    std::fflush(stdout);
    {
        // Appended in one write; readers wait for the "end" line.
        std::ofstream log("standin-game.log", std::ios::binary | std::ios::app);
        log << record;
        log.flush();
        if (!log) {
            std::fputs("standin-game: could not write standin-game.log\n", stderr);
            return 1;
        }
    }

    if (opt.linger_seconds > 0) {
        std::printf("standin-game: lingering %d s\n", opt.linger_seconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(opt.linger_seconds));
    }
    return 0;
}

/*
 * Writes command output lines to standard output, and warnings prefixed with the tool name to
 * standard error, flushing each one at once.
 */
#include <fmt/format.h>

#include "commands.hpp"

namespace qor::pack {

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void warn(std::string_view text) {
    const std::string line = fmt::format("qor-pack: warning: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qor::pack

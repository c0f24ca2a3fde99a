/*
 * Both writers put the text, one newline and a flush on the stream. write_line first escapes
 * control characters through the log library.
 */
#include "console_line.hpp"

#include "log/log.hpp"

namespace qor::cli {

void write_own_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, std::string_view raw) { write_own_line(stream, log::escape_controls(raw)); }

}  // namespace qor::cli

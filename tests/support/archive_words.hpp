#pragma once

// Archive errors in the launcher's words (the Simplified Chinese ones, its
// original wording), for test failures and for comparing results.

#include <expected>
#include <ostream>
#include <string>

#include "archive/archive_error.hpp"
#include "texts/status_texts.hpp"

namespace qor::archive {
inline std::ostream& operator<<(std::ostream& out, const ArchiveError& error) {
    return out << archive_error_text(error, texts::kSimplifiedChineseStatus);
}
}  // namespace qor::archive

namespace qor::testing {

// What the player reads of an archive error.
inline std::string words_of(const archive::ArchiveError& error) {
    return archive::archive_error_text(error, texts::kSimplifiedChineseStatus);
}
template <typename T>
std::expected<T, std::string> in_words(std::expected<T, archive::ArchiveError> result) {
    if (result) return std::move(*result);
    return std::unexpected(words_of(result.error()));
}
inline std::expected<void, std::string> in_words(std::expected<void, archive::ArchiveError> result) {
    if (result) return {};
    return std::unexpected(words_of(result.error()));
}

}  // namespace qor::testing

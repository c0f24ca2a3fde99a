#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "texts/language.hpp"

namespace qor::texts {

// The game's own names, the same in every language.
namespace status {
inline constexpr std::string_view kGameTitleChinese = "莫瓦恩";
inline constexpr std::string_view kGameTitleEnglish = "MORVANE";
inline constexpr std::string_view kWindowTitle = "莫瓦恩 · Morvane";
}  // namespace status

// The status line, the buttons around it, and every report of the updater
// and installer, in one language: one field per text of status_texts.def.
// "{}" placeholders are filled in order where the text is shown; the
// Simplified Chinese set is the launcher's original wording, which the other
// four follow.
struct StatusTexts {
#define QOR_STATUS_TEXT(name, placeholders) std::string_view name;
#include "texts/status_texts.def"
#undef QOR_STATUS_TEXT
};

// One declared text: its name, what fills its placeholders (comma-separated)
// and its field.
struct StatusTextDeclaration {
    std::string_view name;
    std::string_view placeholders;
    std::string_view StatusTexts::*field;

    // How many "{}" each language's wording holds.
    constexpr std::size_t placeholder_count() const {
        if (placeholders.empty()) return 0;
        std::size_t count = 1;
        for (const char c : placeholders) count += c == ',' ? 1 : 0;
        return count;
    }
};

// Every status text in declaration order, for the checks and the glyph
// coverage.
inline constexpr StatusTextDeclaration kStatusTextList[] = {
#define QOR_STATUS_TEXT(name, placeholders) {#name, placeholders, &StatusTexts::name},
#include "texts/status_texts.def"
#undef QOR_STATUS_TEXT
};

static_assert(sizeof(StatusTexts) == std::size(kStatusTextList) * sizeof(std::string_view),
              "every field of StatusTexts comes from status_texts.def");

extern const StatusTexts kEnglishStatus;
extern const StatusTexts kSimplifiedChineseStatus;
extern const StatusTexts kTraditionalChineseStatus;
extern const StatusTexts kJapaneseStatus;
extern const StatusTexts kKoreanStatus;
extern const StatusTexts kEnglishConsole;
extern const StatusTexts kSimplifiedChineseConsole;
extern const StatusTexts kTraditionalChineseConsole;
extern const StatusTexts kJapaneseConsole;
extern const StatusTexts kKoreanConsole;

const StatusTexts& status_texts_for(Language language);

// A version as the player reads it: "v1.0.2", or the word for a version not
// known (no version file, no answer from the update service yet).
std::string version_name(std::string_view version, const StatusTexts& texts);
// The same texts for the console (qor-cli): where the window's words name a
// button or say "click", these name the command to run and say what the
// command did; the progress lines are shorter, so a terminal of 80
// columns keeps every number.
const StatusTexts& console_status_texts_for(Language language);

// Every text of one language's set, in declaration order.
std::vector<std::string_view> all_status_texts(const StatusTexts& texts);

}  // namespace qor::texts

/*
 * Picks one language's status texts for the window or the console, formats versions for the
 * player, and lists a set's texts through the declaration table.
 */
#include "texts/status_texts.hpp"

#include "strings/utf8.hpp"

namespace qor::texts {

const StatusTexts& status_texts_for(Language language) {
    switch (language) {
        case Language::English: return kEnglishStatus;
        case Language::ZhCn: return kSimplifiedChineseStatus;
        case Language::ZhTw: return kTraditionalChineseStatus;
        case Language::Ja: return kJapaneseStatus;
        case Language::Ko: return kKoreanStatus;
    }
    // Reached only for a value outside the enumerators, which then get the English window texts.
    return kEnglishStatus;
}

std::string version_name(std::string_view version, const StatusTexts& t) {
    // Unicode space around the version is trimmed first, so a blank version file reads as unknown,
    // and "1.0.2" becomes "v1.0.2".
    const std::string_view name = strings::trim_unicode_space(version);
    if (name.empty()) return std::string(t.version_unknown);
    return "v" + std::string(name);
}

const StatusTexts& console_status_texts_for(Language language) {
    switch (language) {
        case Language::English: return kEnglishConsole;
        case Language::ZhCn: return kSimplifiedChineseConsole;
        case Language::ZhTw: return kTraditionalChineseConsole;
        case Language::Ja: return kJapaneseConsole;
        case Language::Ko: return kKoreanConsole;
    }
    return kEnglishConsole;
}

std::vector<std::string_view> all_status_texts(const StatusTexts& t) {
    std::vector<std::string_view> texts;
    texts.reserve(std::size(kStatusTextList));
    // Each declaration's member pointer reads its field, so the result follows kStatusTextList
    // order and holds one entry per declared text.
    for (const StatusTextDeclaration& text : kStatusTextList) texts.push_back(t.*text.field);
    return texts;
}

}  // namespace qor::texts

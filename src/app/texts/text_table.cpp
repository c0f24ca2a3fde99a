/*
 * Maps a configured language to its text table; any value outside the five named cases gets the
 * English table.
 */
#include "app/texts/text_table.hpp"

namespace qor::texts {

const TextTable& table_for(config::Language language) {
    switch (language) {
        case config::Language::English:
            return kEnglish;
        case config::Language::ZhCn:
            return kSimplifiedChinese;
        case config::Language::ZhTw:
            return kTraditionalChinese;
        case config::Language::Ja:
            return kJapanese;
        case config::Language::Ko:
            return kKorean;
    }
    // Reached only for a Language value that no case names.
    return kEnglish;
}

}  // namespace qor::texts

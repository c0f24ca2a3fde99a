/*
 * Chooses the interface text table for a language, and the English table for any value outside the
 * enumeration.
 */
#include "texts/text_table.hpp"

namespace qor::texts {

const TextTable& table_for(texts::Language language) {
    switch (language) {
        case texts::Language::English:
            return kEnglish;
        case texts::Language::ZhCn:
            return kSimplifiedChinese;
        case texts::Language::ZhTw:
            return kTraditionalChinese;
        case texts::Language::Ja:
            return kJapanese;
        case texts::Language::Ko:
            return kKorean;
    }
    return kEnglish;
}

}  // namespace qor::texts

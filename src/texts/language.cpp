/*
 * Gives each Language the fixed name written to Config.toml.
 */
#include "texts/language.hpp"

namespace qor::texts {

std::string_view language_name(Language language) {
    switch (language) {
        case Language::English: return "English";
        case Language::ZhCn: return "ZhCn";
        case Language::ZhTw: return "ZhTw";
        case Language::Ja: return "Ja";
        case Language::Ko: return "Ko";
    }
    // A value outside the five enumerators falls back to English.
    return "English";
}

}  // namespace qor::texts

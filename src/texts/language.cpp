#include "texts/language.hpp"

#include <fmt/format.h>

namespace qor::texts {

std::string_view language_name(Language language) {
    switch (language) {
        case Language::English: return "English";
        case Language::ZhCn: return "ZhCn";
        case Language::ZhTw: return "ZhTw";
        case Language::Ja: return "Ja";
        case Language::Ko: return "Ko";
    }
    return "English";
}

std::expected<Language, std::string> parse_language(std::string_view name) {
    for (Language l : kAllLanguages) {
        if (language_name(l) == name) return l;
    }
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `English`, `ZhCn`, `ZhTw`, `Ja`, `Ko`", name));
}

}  // namespace qor::texts

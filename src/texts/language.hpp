#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace qor::texts {

enum class Language { English = 0, ZhCn = 1, ZhTw = 2, Ja = 3, Ko = 4 };

inline constexpr std::array<Language, 5> kAllLanguages{Language::English, Language::ZhCn, Language::ZhTw,
                                                       Language::Ja, Language::Ko};

// The name written to and read from Config.toml.
std::string_view language_name(Language language);

}  // namespace qor::texts

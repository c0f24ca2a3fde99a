#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "texts/language.hpp"

namespace qor::texts {

// Every translatable word of the interface, by row (text_rows.def). The
// numeric values are the row numbers operators and translators refer to.
enum class Text : std::size_t {
#define QOR_TEXT_ROW(row, name) name = row,
#include "texts/text_rows.def"
#undef QOR_TEXT_ROW
};

// Each row's name, by row number, for the checks to report a row by.
inline constexpr std::array kTextRowNames{
#define QOR_TEXT_ROW(row, name) std::string_view(#name),
#include "texts/text_rows.def"
#undef QOR_TEXT_ROW
};

inline constexpr std::size_t kTextRowCount = kTextRowNames.size();

// Rows are declared in their order: 0, 1, 2, ... with none missing or twice,
// so a row's number and its place in every table are the same.
static_assert([] {
    std::size_t next = 0;
    bool in_order = true;
#define QOR_TEXT_ROW(row, name) in_order = in_order && (row) == next++;
#include "texts/text_rows.def"
#undef QOR_TEXT_ROW
    return in_order;
}(), "text_rows.def: rows are numbered 0, 1, 2, ... in order");

// One language's complete set of interface texts: one field per row. Cheap
// to copy: the fields point at static storage.
struct TextTable {
#define QOR_TEXT_ROW(row, name) std::string_view name;
#include "texts/text_rows.def"
#undef QOR_TEXT_ROW

    constexpr std::string_view operator[](Text t) const;
    constexpr std::string_view row(std::size_t n) const;
    // Every row, by row number.
    constexpr std::array<std::string_view, kTextRowCount> rows() const;
};

// The field of each row, by row number.
inline constexpr std::array<std::string_view TextTable::*, kTextRowCount> kTextRowFields{
#define QOR_TEXT_ROW(row, name) &TextTable::name,
#include "texts/text_rows.def"
#undef QOR_TEXT_ROW
};

constexpr std::string_view TextTable::row(std::size_t n) const { return this->*kTextRowFields[n]; }
constexpr std::string_view TextTable::operator[](Text t) const { return row(static_cast<std::size_t>(t)); }
constexpr std::array<std::string_view, kTextRowCount> TextTable::rows() const {
    std::array<std::string_view, kTextRowCount> all;
    for (std::size_t n = 0; n < kTextRowCount; ++n) all[n] = row(n);
    return all;
}

extern const TextTable kEnglish;
extern const TextTable kSimplifiedChinese;
extern const TextTable kTraditionalChinese;
extern const TextTable kJapanese;
extern const TextTable kKorean;

const TextTable& table_for(Language language);

}  // namespace qor::texts

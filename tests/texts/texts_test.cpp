/*
 * Checks the launcher's text tables and status texts in every language. The TextTables tests walk
 * each of the five row tables. They check that every row is worded and valid UTF-8, that no two
 * rows are alike except the listed shared pairs, that some rows match exact wording, and that
 * table_for returns each table's own instance. The StatusTexts tests walk kStatusTextList, reading
 * each text through its member pointer. They compare the placeholders found by placeholders_in
 * against each declaration and against the Simplified Chinese wording. The console tables must
 * keep the window's placeholders in order while naming commands instead of clicks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/status_texts.hpp"
#include "texts/text_table.hpp"
#include "strings/utf8.hpp"

namespace qor::texts {
namespace {

using texts::Language;

// Pairs a table with a display name so that failures say which language broke.
struct Named {
    const char* name;
    const TextTable* table;
};

const std::array<Named, 5> kTables{{
    {"English", &kEnglish},
    {"ZhCn", &kSimplifiedChinese},
    {"ZhTw", &kTraditionalChinese},
    {"Ja", &kJapanese},
    {"Ko", &kKorean},
}};

// Rows that share their English wording but sit on different screens.
constexpr std::array<std::pair<std::size_t, std::size_t>, 5> kSharedEnglishRows{{
    {7, 18},
    {8, 19},
    {13, 23},
    {14, 53},
    {96, 97},
}};

// A row as a failure names it: its number and its name in text_rows.def.
std::string text_row_label(std::size_t row) {
    // Produces the row number followed by its kTextRowNames entry in parentheses, with
    // kTextRowNames indexed by row number.
    return std::to_string(row) + " (" + std::string(kTextRowNames[row]) + ")";
}

// The order does not matter: (18, 7) matches as well as (7, 18).
bool shared_pair(std::size_t a, std::size_t b) {
    return std::ranges::any_of(kSharedEnglishRows, [&](auto p) {
        return (p.first == a && p.second == b) || (p.first == b && p.second == a);
    });
}

// Covers every (table, row) combination: kTextRowCount rows in each of the five tables.
TEST(TextTables, EveryRowIsNonEmptyValidUtf8) {
    for (const auto& [name, table] : kTables) {
        for (std::size_t row = 0; row < kTextRowCount; ++row) {
            const auto text = table->row(row);
            EXPECT_FALSE(text.empty()) << name << " row " << text_row_label(row);
            EXPECT_TRUE(qor::strings::is_valid_utf8(text)) << name << " row " << text_row_label(row);
        }
    }
}

// Checks each unordered pair once, with b starting after a. A shared pair is skipped in every
// table, so it is neither required to be equal nor required to differ there.
TEST(TextTables, RowsAreDistinctExceptTheSharedPairs) {
    for (const auto& [name, table] : kTables) {
        for (std::size_t a = 0; a < kTextRowCount; ++a) {
            for (std::size_t b = a + 1; b < kTextRowCount; ++b) {
                if (shared_pair(a, b)) continue;
                EXPECT_NE(table->row(a), table->row(b))
                    << name << " rows " << text_row_label(a) << " and " << text_row_label(b);
            }
        }
    }
    // Only English must actually repeat the wording of a shared pair; other languages may word the
    // two rows differently.
    for (const auto& [a, b] : kSharedEnglishRows) {
        EXPECT_EQ(kEnglish.row(a), kEnglish.row(b)) << "rows " << text_row_label(a) << " and " << text_row_label(b);
    }
}

TEST(TextTables, GameAlreadyRunningPromptBreaksOnceInEveryLanguage) {
    for (const auto& [name, table] : kTables) {
        const auto prompt = (*table)[Text::GameAlreadyRunningPrompt];
        // Exactly one line break, at neither end, so the prompt splits into two non-empty lines.
        EXPECT_EQ(std::ranges::count(prompt, '\n'), 1) << name;
        EXPECT_NE(prompt.front(), '\n') << name;
        EXPECT_NE(prompt.back(), '\n') << name;
    }
}

// Pins the exact wording of chosen rows, so any edit to these texts must also change the matching
// case here.
TEST(TextTables, FixedRowsMatchTheirAgreedWording) {
    struct Case {
        const TextTable* table;
        Text row;
        std::string_view text;
    };
    const Case cases[] = {
        {&kEnglish, Text::LauncherName, "QOR Launcher"},
        {&kSimplifiedChinese, Text::LauncherName, "QOR 启动器"},
        {&kTraditionalChinese, Text::LauncherName, "QOR 啟動器"},
        {&kJapanese, Text::LauncherName, "QOR ランチャー"},
        {&kKorean, Text::LauncherName, "QOR 런처"},
        {&kEnglish, Text::GameName, "Morvane"},
        {&kKorean, Text::GameName, "Morvane"},
        {&kEnglish, Text::Back, "← Back"},
        {&kEnglish, Text::SigningIn, "Signing in…"},
        {&kEnglish, Text::ServerNotConfiguredNotice, "Server not configured — open Settings to connect."},
        {&kSimplifiedChinese, Text::ServerNotConfiguredNotice, "服务器未配置，请前往设置填写连接信息。"},
        {&kTraditionalChinese, Text::ServerNotConfiguredNotice, "伺服器未設定，請前往設定填寫連線資訊。"},
        {&kJapanese, Text::ServerNotConfiguredNotice, "サーバーが未設定です。設定を開いて接続情報を入力してください。"},
        {&kKorean, Text::ServerNotConfiguredNotice, "서버가 설정되지 않았습니다. 설정에서 연결 정보를 입력해 주세요."},
        {&kTraditionalChinese, Text::EnterGame, "進入遊戲"},
        {&kJapanese, Text::EnterGame, "ゲームを起動"},
        {&kKorean, Text::EnterGame, "게임 시작"},
        {&kEnglish, Text::ServerUrlHint, "e.g. http://192.168.1.20:5505"},
        {&kSimplifiedChinese, Text::ServerUrlHint, "例：http://192.168.1.20:5505"},
        {&kTraditionalChinese, Text::ServerUrlHint, "例：http://192.168.1.20:5505"},
        {&kJapanese, Text::ServerUrlHint, "例：http://192.168.1.20:5505"},
        {&kKorean, Text::ServerUrlHint, "예: http://192.168.1.20:5505"},
        {&kEnglish, Text::AesKeyHelp, "Must be exactly 64 hex characters (0–9, a–f), representing 32 bytes."},
        {&kSimplifiedChinese, Text::AesKeyHelp, "格式：64 个十六进制字符（0–9，a–f），对应 32 字节。"},
        {&kEnglish, Text::GameAlreadyRunningPrompt, "QOR.exe is already running.\nClose it and launch the game?"},
        {&kSimplifiedChinese, Text::GameAlreadyRunningPrompt, "QOR.exe 正在运行，\n是否关闭后继续启动？"},
        {&kTraditionalChinese, Text::GameAlreadyRunningPrompt, "QOR.exe 正在執行，\n是否關閉後繼續啟動？"},
        {&kJapanese, Text::GameAlreadyRunningPrompt, "QOR.exe が実行中です。\n終了してゲームを起動しますか？"},
        {&kKorean, Text::GameAlreadyRunningPrompt, "QOR.exe가 이미 실행 중입니다.\n종료하고 게임을 시작하시겠습니까?"},
        {&kEnglish, Text::ClosingGame, "Closing QOR.exe…"},
        {&kTraditionalChinese, Text::AboutLink, "關於"},
        {&kJapanese, Text::AboutLink, "バージョン情報"},
        {&kKorean, Text::AboutLink, "정보"},
        {&kTraditionalChinese, Text::LauncherLabel, "啟動器"},
        {&kJapanese, Text::LauncherLabel, "ランチャー名"},
        {&kKorean, Text::LauncherLabel, "런처"},
        {&kEnglish, Text::AuthorLabel, "AUTHOR"},
        {&kSimplifiedChinese, Text::AuthorLabel, "作者"},
    };
    for (const auto& c : cases) {
        // A Text value converts to its row number for the label.
        EXPECT_EQ((*c.table)[c.row], c.text) << "row " << text_row_label(static_cast<std::size_t>(c.row));
    }
}

TEST(TextTables, TableForMapsEachLanguageToItsInstance) {
    const std::pair<Language, const TextTable*> cases[] = {
        {Language::English, &kEnglish},
        {Language::ZhCn, &kSimplifiedChinese},
        {Language::ZhTw, &kTraditionalChinese},
        {Language::Ja, &kJapanese},
        {Language::Ko, &kKorean},
    };
    for (const auto& [language, table] : cases) {
        // Compares addresses, so a copy with equal rows would fail: table_for must return the very
        // instance.
        EXPECT_EQ(&table_for(language), table) << static_cast<int>(language);
    }
}

}  // namespace
}  // namespace qor::texts

namespace qor::texts {
namespace {

// The "{…}" placeholders of a text, in order; "{{" and "}}" are braces of
// the text itself. A stray brace is kept as it stands ("}" alone, or "{" and
// the rest of the text), so that it fails `well_formed`.
std::vector<std::string> placeholders_in(std::string_view text) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A doubled brace is an escaped literal, and skipping its second character keeps it from
        // being read as a stray brace or an opening. Trace "{{x}} {0} }": the escapes are skipped,
        // "{0}" is collected, and then the lone "}" is collected as a stray.
        if (text.substr(at, 2) == "{{" || text.substr(at, 2) == "}}") {
            ++at;
        } else if (text[at] == '}') {
            found.emplace_back("}");
        } else if (text[at] == '{') {
            // With no closing brace, find returns npos, so min clamps to the last index and the
            // rest of the text is taken. For example, "ab{cd" yields "{cd", which well_formed
            // rejects.
            const std::size_t end = std::min(text.find('}', at), text.size() - 1);
            found.emplace_back(text.substr(at, end - at + 1));
            // Continues from the closing brace, and the loop's ++at steps past it.
            at = end;
        }
    }
    return found;
}

// Accepts "{}" and "{:.1f}", but rejects "}" as too short, "{cd" for having no closing brace, and
// "{a{b}" for a second opening brace.
bool well_formed(std::string_view placeholder) {
    return placeholder.size() >= 2 && placeholder.front() == '{' && placeholder.back() == '}' &&
           placeholder.substr(1).find('{') == std::string_view::npos;
}

// Sorting lets two texts match when they hold the same placeholders in a different order, which
// differing word order between languages can need.
std::vector<std::string> sorted(std::vector<std::string> strings) {
    std::ranges::sort(strings);
    return strings;
}

}  // namespace

// Each declared text, in every language: worded, and with as many
// placeholders as its declaration names, of the same kinds as the original
// wording's ("{:.1f}" stays a number with one decimal).
TEST(StatusTexts, EveryLanguageWordsEveryDeclaredText) {
    // SCOPED_TRACE adds the language name to every failure inside this loop.
    for (const Language language : kAllLanguages) {
        SCOPED_TRACE(std::string(language_name(language)));
        const StatusTexts& texts = status_texts_for(language);
        for (const StatusTextDeclaration& declared : kStatusTextList) {
            // Pointer-to-member access reads the same declared field from this language's table
            // and from the Simplified Chinese one.
            const std::string_view text = texts.*declared.field, original = kSimplifiedChineseStatus.*declared.field;
            EXPECT_FALSE(text.empty()) << declared.name << " is not worded";
            EXPECT_TRUE(strings::is_valid_utf8(text)) << declared.name;
            const std::vector<std::string> mine = placeholders_in(text);
            EXPECT_TRUE(std::ranges::all_of(mine, well_formed)) << declared.name << ": a stray brace in " << text;
            EXPECT_EQ(mine.size(), declared.placeholder_count())
                << declared.name << " (" << declared.placeholders << "): " << text;
            // Requires the same placeholders as the original, counted with repeats, in any order.
            EXPECT_EQ(sorted(mine), sorted(placeholders_in(original))) << declared.name << ": " << text << " | " << original;
        }
    }
}

TEST(StatusTexts, TheConsoleNamesCommandsWhereTheWindowNamesButtons) {
    for (const Language language : kAllLanguages) {
        SCOPED_TRACE(std::string(language_name(language)));
        const StatusTexts& window = status_texts_for(language);
        const StatusTexts& console = console_status_texts_for(language);
        for (const StatusTextDeclaration& declared : kStatusTextList) {
            const std::string_view printed = console.*declared.field, shown = window.*declared.field;
            EXPECT_FALSE(printed.empty()) << declared.name;
            // The same facts in the same order; a console progress line may
            // leave the last out (the route, said once when it was chosen).
            const std::vector<std::string> mine = placeholders_in(printed), theirs = placeholders_in(shown);
            // ASSERT ends the test here because std::equal below reads mine.size() elements from
            // theirs, so theirs must not be shorter.
            ASSERT_LE(mine.size(), theirs.size()) << declared.name << ": " << printed;
            EXPECT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin()))
                << declared.name << ": " << printed << " | " << shown;
            // Together with the check above, this means the console text has either as many
            // placeholders as the window's or exactly one fewer.
            EXPECT_GE(mine.size() + 1, theirs.size()) << declared.name << ": " << printed;
        }
        // What the window says about its buttons, the console says about its commands.
        for (const std::string_view text : {console.no_client_installed, console.install_paused,
                                            console.core_file_mismatch, console.repair_paused,
                                            console.repair_paused_checking, console.client_damaged}) {
            // Each of these six texts must mention a "qor-cli " command.
            EXPECT_NE(text.find("qor-cli "), std::string_view::npos) << text;
        }
        // The optional-update notice must differ between console and window, while the
        // finished-update line must read the same in both.
        EXPECT_NE(console.optional_update_found, window.optional_update_found);
        EXPECT_EQ(console.updated, window.updated);
    }
    for (const StatusTexts* console : {&kEnglishConsole, &kSimplifiedChineseConsole}) {
        for (const StatusTextDeclaration& declared : kStatusTextList) {
            if (declared.name == "retry_press") continue;  // the window's, never filled here
            const std::string_view text = console->*declared.field;
            // Neither console table may tell the reader to click, in English or in Chinese.
            EXPECT_EQ(text.find("click"), std::string_view::npos) << declared.name << ": " << text;
            EXPECT_EQ(text.find("点击"), std::string_view::npos) << declared.name << ": " << text;
        }
    }
}

}  // namespace qor::texts

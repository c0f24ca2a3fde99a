#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "texts/language.hpp"

namespace qor::texts {

// Every translatable word of the interface, by row. The numeric values are
// the row numbers operators and translators refer to; never reorder them.
enum class Text : std::size_t {
    LauncherName = 0,
    GameName = 1,
    UsernameLabel = 2,
    PasswordLabel = 3,
    ConfirmPasswordLabel = 4,
    NewPasswordLabel = 5,
    Back = 6,
    LoginUsernameHint = 7,
    LoginPasswordHint = 8,
    RememberPassword = 9,
    EnterGame = 10,
    SigningIn = 11,
    RegisterLink = 12,
    ChangePasswordLink = 13,
    SettingsLink = 14,
    ServerNotConfiguredNotice = 15,
    CreateAccountTitle = 16,
    QqLabel = 17,
    RegisterUsernameHint = 18,
    RegisterPasswordHint = 19,
    RegisterConfirmHint = 20,
    QqHint = 21,
    RegisterButton = 22,
    ChangePasswordTitle = 23,
    CurrentPasswordLabel = 24,
    ConfirmNewPasswordLabel = 25,
    ChangePasswordButton = 26,
    CurrentPasswordHint = 27,
    NewPasswordHint = 28,
    ConfirmNewPasswordHint = 29,
    FillModeLabel = 30,
    FillTile = 31,
    FillStretch = 32,
    FillFill = 33,
    FillCenter = 34,
    FillFit = 35,
    ModeImage = 36,
    ModeVideo = 37,
    GameServerIpToggle = 38,
    GameServerIpHelp = 39,
    PluginPathLabel = 40,
    PluginPathHint = 41,
    PluginPathHelp = 42,
    PluginInjectToggle = 43,
    PluginInjectHelp = 44,
    PictureFolderLabel = 45,
    PictureFolderHint = 46,
    PictureFolderHelp = 47,
    VideoFolderLabel = 48,
    VideoFolderHint = 49,
    VideoFolderHelp = 50,
    Reload = 51,
    NoMediaFound = 52,
    SettingsTitle = 53,
    ServerUrlLabel = 54,
    ServerUrlHint = 55,
    ServerUrlHelp = 56,
    AesKeyLabel = 57,
    AesKeyHint = 58,
    AesKeyHelp = 59,
    SavedConfigurationLabel = 60,
    NotConfigured = 61,
    Clear = 62,
    Save = 63,
    LanguageLabel = 64,
    FirstLaunchNotice = 65,
    SettingsSaved = 66,
    ServerNotConfigured = 67,
    EnterUsernameAndPassword = 68,
    EnterUsername = 69,
    EnterPassword = 70,
    PasswordsDoNotMatch = 71,
    EnterCurrentPassword = 72,
    EnterNewPassword = 73,
    ClientNotInitialized = 74,
    InvalidUsername = 75,
    InvalidPasswordFormat = 76,
    InvalidQq = 77,
    UserExists = 78,
    WrongCredentials = 79,
    AccountBanned = 80,
    RegistrationClosed = 81,
    OperationFailed = 82,
    MacAddressFailed = 83,
    InvalidConfiguration = 84,
    SaveFailed = 85,
    NetworkError = 86,
    LaunchFailed = 87,
    LoginSuccessful = 88,
    RegistrationSuccessful = 89,
    PasswordChangedSuccessfully = 90,
    GameAlreadyRunningTitle = 91,
    GameAlreadyRunningPrompt = 92,
    CloseAndContinue = 93,
    Cancel = 94,
    ClosingGame = 95,
    AboutLink = 96,
    AboutTitle = 97,
    LauncherLabel = 98,
    VersionLabel = 99,
    RepositoryLabel = 100,
    AuthorLabel = 101,
};

inline constexpr std::size_t kTextRowCount = 102;

// One language's complete set of interface texts. Cheap to copy: the rows
// point at static storage.
struct TextTable {
    std::array<std::string_view, kTextRowCount> rows;

    constexpr std::string_view operator[](Text t) const { return rows[static_cast<std::size_t>(t)]; }
    constexpr std::string_view row(std::size_t n) const { return rows[n]; }
};

extern const TextTable kEnglish;
extern const TextTable kSimplifiedChinese;
extern const TextTable kTraditionalChinese;
extern const TextTable kJapanese;
extern const TextTable kKorean;

const TextTable& table_for(Language language);

}  // namespace qor::texts

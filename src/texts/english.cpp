// English interface texts, one entry per row of Text.

#include "texts/text_table.hpp"

namespace qor::texts {

const TextTable kEnglish{{
    "QOR Launcher",  // 0
    "Morvane",  // 1
    "USERNAME",  // 2
    "PASSWORD",  // 3
    "CONFIRM PASSWORD",  // 4
    "NEW PASSWORD",  // 5
    "← Back",  // 6
    "Enter username",  // 7
    "Enter password",  // 8
    "Remember password",  // 9
    "ENTER GAME",  // 10
    "Signing in…",  // 11
    "Register",  // 12
    "Change Password",  // 13
    "Settings",  // 14
    "Server not configured — open Settings to connect.",  // 15
    "Create Account",  // 16
    "QQ NUMBER (optional)",  // 17
    "Enter username",  // 18
    "Enter password",  // 19
    "Re-enter password",  // 20
    "Enter QQ number",  // 21
    "REGISTER",  // 22
    "Change Password",  // 23
    "CURRENT PASSWORD",  // 24
    "CONFIRM NEW PASSWORD",  // 25
    "CHANGE PASSWORD",  // 26
    "Enter current password",  // 27
    "Enter new password",  // 28
    "Re-enter new password",  // 29
    "FILL MODE",  // 30
    "Tile",  // 31
    "Stretch",  // 32
    "Fill",  // 33
    "Center",  // 34
    "Fit",  // 35
    "Image",  // 36
    "Video",  // 37
    "Set GAME_SERVER_IP on launch",  // 38
    "When enabled, the launcher fetches the game server IP and passes it to QOR.exe via the GAME_SERVER_IP environment variable.",  // 39
    "PLUGIN PATH",  // 40
    "e.g. plugins",  // 41
    "DLL files in this folder are injected into QOR.exe at launch. Path is relative to the launcher executable.",  // 42
    "Enable DLL injection",  // 43
    "When enabled, DLL files in the plugin path are injected into QOR.exe at launch.",  // 44
    "PICTURE FOLDER",  // 45
    "e.g. assets/pic",  // 46
    "All JPG files in this folder are used as wallpapers. Path is relative to the launcher executable.",  // 47
    "VIDEO FOLDER",  // 48
    "e.g. assets/vid",  // 49
    "All WebP and MP4 files in this folder are used as background videos. Path is relative to the launcher executable.",  // 50
    "RELOAD",  // 51
    "No images or videos found in the configured folders.",  // 52
    "Settings",  // 53
    "SERVER URL",  // 54
    "e.g. http://192.168.1.20:5505",  // 55
    "Contact the server administrator for the connection address.",  // 56
    "AES KEY",  // 57
    "64 hexadecimal characters (32 bytes)",  // 58
    "Must be exactly 64 hex characters (0–9, a–f), representing 32 bytes.",  // 59
    "SAVED CONFIGURATION",  // 60
    "Not configured",  // 61
    "Clear",  // 62
    "SAVE",  // 63
    "LANGUAGE",  // 64
    "First launch — enter server address and key in Settings.",  // 65
    "Settings saved.",  // 66
    "Server not configured. Please set the URL and key in Settings.",  // 67
    "Please enter your username and password.",  // 68
    "Please enter a username.",  // 69
    "Please enter a password.",  // 70
    "Passwords do not match.",  // 71
    "Please enter your current password.",  // 72
    "Please enter a new password.",  // 73
    "Client not initialized. Please save server settings first.",  // 74
    "Username must be 4–32 characters, using only letters, numbers, and underscores.",  // 75
    "Invalid password format.",  // 76
    "QQ number must be 5–12 digits.",  // 77
    "This username is already taken.",  // 78
    "Incorrect username or password.",  // 79
    "This account has been banned.",  // 80
    "Registration is currently closed.",  // 81
    "Operation failed. Please try again.",  // 82
    "Failed to get MAC address",  // 83
    "Invalid configuration",  // 84
    "Failed to save",  // 85
    "Network error",  // 86
    "Failed to launch game",  // 87
    "Login successful. Launching game…",  // 88
    "Registration successful. Please log in.",  // 89
    "Password changed successfully. Please log in again.",  // 90
    "Game Already Running",  // 91
    "QOR.exe is already running.\nClose it and launch the game?",  // 92
    "CLOSE AND CONTINUE",  // 93
    "Cancel",  // 94
    "Closing QOR.exe…",  // 95
    "About",  // 96
    "About",  // 97
    "LAUNCHER",  // 98
    "VERSION",  // 99
    "REPOSITORY",  // 100
    "AUTHOR",  // 101
}};

}  // namespace qor::texts

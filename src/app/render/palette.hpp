/*
 * Named colours for the launcher's drawing, each packed by rgba into the toolkit's 32-bit colour
 * form at compile time so that draw calls can take them as constants.
 */
#pragma once

#include <imgui.h>

#include <cstdint>

namespace qor::app::palette {

// The alpha channel defaults to 255, so a colour given by three channels is fully opaque; IM_COL32
// packs the four bytes into a single ImU32.
constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return IM_COL32(r, g, b, a);
}

inline constexpr ImU32 kTitleBarFill = rgba(24, 18, 13);
inline constexpr ImU32 kBottomBarFill = rgba(19, 15, 11);
// The centre fill is the darkest of these four fills: 15, 12, 9 against 24, 18, 13 for the title
// bar.
inline constexpr ImU32 kCentreFill = rgba(15, 12, 9);
inline constexpr ImU32 kCardFill = rgba(24, 19, 14);
inline constexpr ImU32 kBronzeLine = rgba(98, 76, 44);
inline constexpr ImU32 kDarkLine = rgba(56, 44, 28);
inline constexpr ImU32 kGold = rgba(212, 164, 74);
inline constexpr ImU32 kBrightGold = rgba(246, 214, 132);
inline constexpr ImU32 kParchment = rgba(200, 183, 153);
inline constexpr ImU32 kMuted = rgba(140, 122, 96);
inline constexpr ImU32 kHeadingLight = rgba(245, 232, 206);
inline constexpr ImU32 kErrorRed = rgba(242, 118, 108);
inline constexpr ImU32 kSuccessGreen = rgba(132, 218, 152);
inline constexpr ImU32 kWarningYellow = rgba(246, 208, 126);
inline constexpr ImU32 kSignalGreen = rgba(62, 207, 142);
inline constexpr ImU32 kAmber = rgba(184, 134, 48);
inline constexpr ImU32 kEmberOrange = rgba(216, 114, 22);
inline constexpr ImU32 kBadgeRed = rgba(158, 36, 26);

// The renderer clears each frame to the centre fill, so a panel of that
// colour is drawn as this: nothing.
inline constexpr ImU32 kClearedBackground = rgba(0, 0, 0, 0);

}  // namespace qor::app::palette

// The console-style menus' colours, straight RGBA.
#pragma once

#include <imgui.h>

namespace velmor::menus::look {

inline constexpr ImU32 INK = IM_COL32(0x1A, 0x14, 0x12, 0xFF);
inline constexpr ImU32 PAPER = IM_COL32(0xFC, 0xF8, 0xF0, 0xFF);
inline constexpr ImU32 PAPER_HOVER = IM_COL32(0xEA, 0xE0, 0xCF, 0xFF);
inline constexpr ImU32 PARCHMENT = IM_COL32(0xC4, 0xB7, 0xA2, 0xFF);
inline constexpr ImU32 CREAM = IM_COL32(0xF3, 0xEB, 0xDD, 0xFF);
inline constexpr ImU32 RED = IM_COL32(0xDE, 0x20, 0x24, 0xFF);
inline constexpr ImU32 RED_HOVER = IM_COL32(0xEC, 0x2E, 0x30, 0xFF);
inline constexpr ImU32 RED_PRESSED = IM_COL32(0xB8, 0x18, 0x1C, 0xFF);
inline constexpr ImU32 RED_SHADOW = IM_COL32(0x8A, 0x16, 0x18, 0xFF);
inline constexpr ImU32 GOLD = IM_COL32(0xFA, 0xA4, 0x28, 0xFF);
inline constexpr ImU32 MUTED = IM_COL32(0x54, 0x4A, 0x42, 0xFF);
inline constexpr ImU32 WHITE = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);

// A colour as the current window shows it: its alpha times the style's, which a panel's
// visibility and a disabled scope lower.
[[nodiscard]] ImU32 painted(ImU32 colour);

}  // namespace velmor::menus::look

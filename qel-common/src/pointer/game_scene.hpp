// The game's menu scene as its memory holds it, and the classes of scenes that share a layout.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor-memory/guest_memory.hpp"

namespace qel::pointer {

inline constexpr std::uint32_t MENU_GUARD = 0x00D636C0;     // bit 0: the menus are set up
inline constexpr std::uint32_t MENU_FLAGS = 0x00EE3158;     // bit 16: a menu is up
inline constexpr std::uint32_t MENU_POINTER = 0x00EE31D8;   // the menu record
inline constexpr std::uint32_t MENU_STATE_OFFSET = 0x243C;  // bit 30: the special state
inline constexpr std::uint32_t MENU_SCENE_OFFSET = 0x2440;

// Nothing while no menu is up; else 1-7 as stored, 9 for the special state, 2 otherwise.
[[nodiscard]] std::optional<std::uint8_t> read_game_scene(velmor::memory::GuestMemory& memory);

// Above 9: 10; 9: 9; 5-7: 5; any other: 2.
[[nodiscard]] constexpr std::uint8_t scene_class(std::uint8_t scene) {
  if (scene > 9) return 10;
  if (scene == 9) return 9;
  if (scene >= 5 && scene <= 7) return 5;
  return 2;
}

}  // namespace qel::pointer

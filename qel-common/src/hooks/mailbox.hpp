// The host mailbox as the game's hooks and the front end share it: the words, the game modes
// and the message tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmor-memory/guest_memory.hpp"

namespace qel::hooks {

// Gives the shared mailbox words their indices and turns an index into a guest address for the
// hooks' 32-bit reads and writes. A tag word tells the hooks what to do with the mouse, two words
// carry movement, and the game mode goes the other way, from hook to host.
inline constexpr std::uint32_t MAILBOX = velmor::memory::HOST_MAILBOX_VADDR;

// Word indices.
inline constexpr std::size_t MAILBOX_TAG = 0;
// This word and the next hold float bits, not integers; the reticle code zeroes them once it has
// taken the movement.
inline constexpr std::size_t MAILBOX_DX = 1;
inline constexpr std::size_t MAILBOX_DY = 2;
inline constexpr std::size_t MAILBOX_GAME_MODE = 3;
inline constexpr std::size_t MAILBOX_SPRINT = 4;

[[nodiscard]] constexpr std::uint32_t mailbox_word(std::size_t index) {
  // Words are 4 bytes, so index 3 lies 0xC past the base. The index is not range-checked.
  return MAILBOX + static_cast<std::uint32_t>(4 * index);
}

inline constexpr std::uint32_t GAME_MODE = mailbox_word(MAILBOX_GAME_MODE);  // 0x0700000C
inline constexpr std::uint32_t GAME_ON_FOOT = 1;
inline constexpr std::uint32_t GAME_FLYING = 2;
inline constexpr std::uint32_t GAME_VEHICLE = 3;

// Four ASCII letters, the first in the lowest byte.
[[nodiscard]] constexpr std::uint32_t mailbox_tag(const char (&text)[5]) {
  // "MAM1" is 4D 41 4D 31 and gives 0x314D414D. The cast to unsigned char stops a negative char
  // from spreading ones into the higher bytes.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

inline constexpr std::uint32_t MOUSE_AIM = mailbox_tag("MAM1");
// A one-time request: the reticle code replaces it with MOUSE_AIM as it acts on it.
inline constexpr std::uint32_t MOUSE_AIM_RECENTER = mailbox_tag("MAMR");
inline constexpr std::uint32_t MOUSE_LOOK = mailbox_tag("MLK1");
inline constexpr std::uint32_t MOUSE_LOOK_RECENTER = mailbox_tag("MLKR");
inline constexpr std::uint32_t MOUSE_LOOK_HOLD = mailbox_tag("MLKH");
inline constexpr std::uint32_t MOUSE_LOOK_CENTER = mailbox_tag("MLKC");
inline constexpr std::uint32_t MOUSE_RETICLE_CENTER = mailbox_tag("MLRC");
inline constexpr std::uint32_t MOUSE_LOOK_FREE = mailbox_tag("MLKF");

static_assert(MOUSE_AIM == 0x314D414D && MOUSE_LOOK_FREE == 0x464B4C4D);

}  // namespace qel::hooks

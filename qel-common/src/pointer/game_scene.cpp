// Reads the menu scene out of the game's menu record.
#include "qel-common/src/pointer/game_scene.hpp"

namespace qel::pointer {
namespace {

constexpr std::uint32_t RECORD_FIRST = 0x08000000;
constexpr std::uint32_t RECORD_LAST = 0x17FFFFFF;
constexpr std::uint8_t SCENE_OTHER = 2;
constexpr std::uint8_t SCENE_SPECIAL = 9;

}  // namespace

std::optional<std::uint8_t> read_game_scene(velmor::memory::GuestMemory& memory) {
  if ((memory.read_u32(MENU_GUARD) & 1U) == 0 || (memory.read_u32(MENU_FLAGS) & (1U << 16)) == 0) {
    return std::nullopt;
  }
  const std::uint32_t p = memory.read_u32(MENU_POINTER);
  if (p % 4 != 0 || p < RECORD_FIRST || p > RECORD_LAST) return SCENE_OTHER;
  const std::uint32_t d = memory.read_u32(p + MENU_STATE_OFFSET);
  const std::uint32_t f = memory.read_u32(p + MENU_SCENE_OFFSET);
  if ((d & (1U << 30)) != 0 && f < 3) return SCENE_SPECIAL;
  if (f >= 1 && f <= 7) return static_cast<std::uint8_t>(f);
  return SCENE_OTHER;
}

}  // namespace qel::pointer

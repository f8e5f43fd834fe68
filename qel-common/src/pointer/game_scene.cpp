// Reads the menu scene out of the game's menu record.
#include "qel-common/src/pointer/game_scene.hpp"

#include "velmor-memory/guest_range.hpp"

namespace qel::pointer {
namespace {

constexpr std::uint32_t RECORD_FIRST = 0x08000000;
constexpr std::uint32_t RECORD_LAST = 0x17FFFFFF;
constexpr std::uint8_t SCENE_OTHER = 2;
constexpr std::uint8_t SCENE_SPECIAL = 9;

// A word the title has no memory for reads as 0, without counting as the guest's own access.
std::uint32_t word_at(velmor::memory::GuestMemory& memory, std::uint32_t address) {
  if (!velmor::memory::range_mapped(memory, address, 4, velmor::memory::Access::Read)) return 0;
  return memory.read_u32(address);
}

}  // namespace

std::optional<std::uint8_t> read_game_scene(velmor::memory::GuestMemory& memory) {
  if ((word_at(memory, MENU_GUARD) & 1U) == 0 || (word_at(memory, MENU_FLAGS) & (1U << 16)) == 0) {
    return std::nullopt;
  }
  const std::uint32_t p = word_at(memory, MENU_POINTER);
  if (p % 4 != 0 || p < RECORD_FIRST || p > RECORD_LAST) return SCENE_OTHER;
  const std::uint32_t d = word_at(memory, p + MENU_STATE_OFFSET);
  const std::uint32_t f = word_at(memory, p + MENU_SCENE_OFFSET);
  if ((d & (1U << 30)) != 0 && f < 3) return SCENE_SPECIAL;
  if (f >= 1 && f <= 7) return static_cast<std::uint8_t>(f);
  return SCENE_OTHER;
}

}  // namespace qel::pointer

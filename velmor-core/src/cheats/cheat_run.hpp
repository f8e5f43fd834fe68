// One cheat's code lines run once: two registers, conditionals that skip to their end, a loop,
// memory reads and writes, and the byte patch, at most MAX_CHEAT_STEPS steps a frame.
#pragma once

#include <cstdint>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/cheats/cheat_memory.hpp"

namespace velmor::core::cheats {

// A cheat that would run on for ever gives the frame back after this many steps: a line, or
// the 8 bytes of one data line a byte patch writes.
inline constexpr std::uint32_t MAX_CHEAT_STEPS = 100'000;

// Runs the cheat from its first line with every register zero; the number of steps taken.
std::uint32_t run_cheat(CheatFrame& frame, const Cheat& cheat);

}  // namespace velmor::core::cheats

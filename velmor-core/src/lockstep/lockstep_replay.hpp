// The interpreter's replay of a compiled block on the shadow CPU, one step after another, each
// step's state kept for the comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-core/src/lockstep/shadow_bus.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::lockstep {

// The shadow after one replayed step (a Thumb BL or BLX pair is one step).
struct ShadowStep {
  cpu::Cpu cpu;
  std::size_t writes = 0;  // the write list's length after it
  std::optional<cpu::CpuExit> exit;
};

// Replays until `steps` holds `target` entries or the block ends (a step that wrote the pc or
// reported an exit sets `stopped`); nothing happens once `stopped` is set.
void lockstep_replay(std::uint64_t target, cpu::Cpu& shadow, memory::GuestMemory& memory,
                     ShadowWrites& writes, std::vector<ShadowStep>& steps, bool& stopped);

}  // namespace velmor::core::lockstep

// The interpreter's replay of a compiled block on the shadow CPU, one step after another, each
// step's state kept for the comparison.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-core/src/lockstep/shadow_bus.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::lockstep {

// What the comparison reads of a Cpu, kept per step in place of a whole Cpu: copying those (their
// lists of invalidated cache lines too) took a fifth of a verified run.
struct ShadowRegisters {
  std::array<std::uint32_t, 16> r{};
  cpu::Psr cpsr{};
  std::uint8_t exclusive = 0;
  std::uint32_t exclusive_address = 0;
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;

  [[nodiscard]] static ShadowRegisters of(const cpu::Cpu& cpu) {
    return {cpu.r, cpu.cpsr, cpu.exclusive, cpu.exclusive_address, cpu.s, cpu.fpscr};
  }
};

// The shadow after one replayed step (a Thumb BL or BLX pair is one step).
struct ShadowStep {
  ShadowRegisters registers;
  std::size_t writes = 0;  // the write list's length after it
  std::optional<cpu::CpuExit> exit;
};

// Replays until `steps` holds `target` entries or the block ends (a step that wrote the pc or
// reported an exit sets `stopped`); nothing happens once `stopped` is set.
void lockstep_replay(std::uint64_t target, cpu::Cpu& shadow, memory::GuestMemory& memory,
                     ShadowWrites& writes, std::vector<ShadowStep>& steps, bool& stopped);

}  // namespace velmor::core::lockstep

// The step protocol in one call: run one instruction on a Cpu over a bus.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/arm/arm.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-cpu/src/thumb/thumb.hpp"

namespace velmor::cpu {

// Runs an instruction already fetched from r15 (a word in ARM state, a halfword in Thumb state)
// and leaves r15 at the next instruction. Does not advance `ticks`.
template <MemoryBus Bus>
StepOutcome step_instruction(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t address = cpu.r[15];
  const bool thumb = cpu.cpsr.t != 0;
  cpu.r[15] = address + (thumb ? 4 : 8);
  const StepOutcome outcome =
      thumb ? execute_thumb(cpu, bus, instruction) : execute_arm(cpu, bus, instruction);
  if (cpu.pc_written != 0) {
    cpu.pc_written = 0;
  } else {
    cpu.r[15] = address + (thumb ? 2 : 4);
  }
  return outcome;
}

// Fetches the instruction at r15 through the bus, then runs it.
template <MemoryBus Bus>
StepOutcome step(Cpu& cpu, Bus& bus) {
  const std::uint32_t address = cpu.r[15];
  const std::uint32_t instruction =
      cpu.cpsr.t != 0 ? std::uint32_t{bus.read_u16(address)} : bus.read_u32(address);
  return step_instruction(cpu, bus, instruction);
}

}  // namespace velmor::cpu

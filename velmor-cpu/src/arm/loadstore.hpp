// ARM loads and stores: single, extra (halfword, signed, doubleword), swap, exclusive and block
// transfers. Each is called by execute_arm with its condition passed and gives a step outcome.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Not built yet: every memory-access class is Undefined for now.

template <MemoryBus Bus>
StepOutcome single_load_store(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

template <MemoryBus Bus>
StepOutcome extra_load_store(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

template <MemoryBus Bus>
StepOutcome swap(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

template <MemoryBus Bus>
StepOutcome exclusive_load_store(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

template <MemoryBus Bus>
StepOutcome block_transfer(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu

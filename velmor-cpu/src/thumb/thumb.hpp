// The Thumb executor.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// One Thumb instruction (the halfword in a u32) under the step protocol: r15 = its address + 4.
// Not built yet.
template <MemoryBus Bus>
StepOutcome execute_thumb(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu

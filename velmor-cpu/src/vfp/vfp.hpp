// The VFP executor: coprocessors 10 (single) and 11 (double).
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Coprocessor data processing (bits 27-24 = 1110, bit 4 = 0), any coprocessor number.
StepOutcome execute_vfp(Cpu& cpu, std::uint32_t instruction);

// MRC/MCR on coprocessor 10 or 11, called by coprocessor_access (cp15.hpp).
StepOutcome vfp_register_transfer(Cpu& cpu, std::uint32_t instruction);

// Coprocessor loads and stores (bits 27-25 = 110), any coprocessor number. Not built yet.
template <MemoryBus Bus>
StepOutcome vfp_load_store(Cpu& cpu, Bus& /*bus*/, std::uint32_t instruction) {
  return undefined(cpu, instruction);
}

}  // namespace velmor::cpu

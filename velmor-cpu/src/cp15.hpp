// Coprocessor register transfers (MRC, MCR): CP15 here, coprocessors 10 and 11 to the VFP.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Bits 27-24 = 1110 and bit 4 = 1, conditional or unconditional.
StepOutcome coprocessor_access(Cpu& cpu, std::uint32_t instruction);

}  // namespace velmor::cpu

// The signed halfword multiplies of the miscellaneous space (bits 7-4 = 1yx0).
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

StepOutcome signed_halfword_multiply(Cpu& cpu, std::uint32_t instruction);

}  // namespace velmor::cpu

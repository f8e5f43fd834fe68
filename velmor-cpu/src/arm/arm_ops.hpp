// The ARM executor's routines that touch only the Cpu, without the bus templates of arm.hpp, so
// that their own files compile without the loads, stores, VFP and media.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Routines of the ARM executor that touch only the Cpu; each is called with its condition passed
// and returns a step outcome (data_processing, mrs and msr always continue).
StepOutcome data_processing(Cpu& cpu, std::uint32_t instruction);
StepOutcome multiply(Cpu& cpu, std::uint32_t instruction);  // class 000, bits 7-4 = 1001
StepOutcome arm_misc(Cpu& cpu, std::uint32_t instruction);  // class 000, bits 24-23 = 10, S = 0
StepOutcome mrs(Cpu& cpu, std::uint32_t instruction);
StepOutcome msr(Cpu& cpu, std::uint32_t instruction);     // register and immediate forms
StepOutcome branch(Cpu& cpu, std::uint32_t instruction);  // B, BL
StepOutcome software_interrupt(Cpu& cpu, std::uint32_t instruction);
// Condition 15 outside the coprocessor classes: BLX (immediate), CLREX, CPS, hints, Undefined.
StepOutcome arm_unconditional(Cpu& cpu, std::uint32_t instruction);

}  // namespace velmor::cpu

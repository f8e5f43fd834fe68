// Branch and status-register routines of the ARM executor beyond those named in arm.hpp.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

StepOutcome branch_link_exchange_immediate(Cpu& cpu, std::uint32_t instruction);  // BLX imm
StepOutcome branch_exchange(Cpu& cpu, std::uint32_t instruction);                 // BX Rm
StepOutcome branch_link_exchange_register(Cpu& cpu, std::uint32_t instruction);   // BLX Rm
StepOutcome change_processor_state(Cpu& cpu, std::uint32_t instruction);          // CPS

}  // namespace velmor::cpu

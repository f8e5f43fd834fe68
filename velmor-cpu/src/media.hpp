// The ARMv6 media instructions (class 011 with bit 4 set): decoding onto media_ops.hpp.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// op1 = bits 24-20, op2 = bits 7-5; called with the condition passed.
StepOutcome execute_media(Cpu& cpu, std::uint32_t instruction);

// The three groups execute_media hands over, by op1: 0-7, 8-15 and 16-23.
StepOutcome parallel_add_sub(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1,
                             std::uint32_t op2);
StepOutcome media_pack_extend(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1,
                              std::uint32_t op2);
StepOutcome media_multiply(Cpu& cpu, std::uint32_t instruction, std::uint32_t op1);

}  // namespace velmor::cpu

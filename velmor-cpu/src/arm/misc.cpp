// The miscellaneous space (MRS/MSR, BX, BLX, CLZ, saturating add and subtract, BKPT, signed
// halfword multiplies), SWI, and the unconditional space outside the coprocessor classes.
#include <bit>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/arm_ops.hpp"
#include "velmor-cpu/src/arm/branch_status.hpp"
#include "velmor-cpu/src/arm/multiply.hpp"

namespace velmor::cpu {

namespace {

StepOutcome count_leading_zeros(Cpu& cpu, std::uint32_t instruction) {
  cpu.r[bits(instruction, 15, 12)] =
      static_cast<std::uint32_t>(std::countl_zero(cpu.r[instruction & 0xF]));
  return CONTINUE;
}

// QADD, QSUB, QDADD, QDSUB: Rd = sat(Rm +/- [sat(2 x)] Rn); Q is sticky.
StepOutcome saturating_add_subtract(Cpu& cpu, std::uint32_t instruction) {
  const auto rm = static_cast<std::int32_t>(cpu.r[instruction & 0xF]);
  auto rn = static_cast<std::int32_t>(cpu.r[bits(instruction, 19, 16)]);
  const std::uint32_t op = bits(instruction, 22, 21);
  bool saturated = false;
  if ((op & 2) != 0) {
    rn = static_cast<std::int32_t>(saturate_i32(std::int64_t{rn} * 2, saturated));
  }
  const std::int64_t wide = (op & 1) != 0 ? std::int64_t{rm} - rn : std::int64_t{rm} + rn;
  cpu.r[bits(instruction, 15, 12)] = saturate_i32(wide, saturated);
  if (saturated) cpu.cpsr.q = 1;
  return CONTINUE;
}

StepOutcome breakpoint(const Cpu& cpu, std::uint32_t instruction) {
  return CpuExit::breakpoint(cpu.instruction_address(),
                             bits(instruction, 19, 8) << 4 | (instruction & 0xF));
}

}  // namespace

StepOutcome arm_misc(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t op = bits(instruction, 7, 4);
  if ((op & 0x9) == 0x8) return signed_halfword_multiply(cpu, instruction);
  switch (op) {
    case 0x0:
      return bit(instruction, 21) ? msr(cpu, instruction) : mrs(cpu, instruction);
    case 0x1:
      return bits(instruction, 22, 21) == 3 ? count_leading_zeros(cpu, instruction)
                                            : branch_exchange(cpu, instruction);
    case 0x3:
      return branch_link_exchange_register(cpu, instruction);
    case 0x5:
      return saturating_add_subtract(cpu, instruction);
    case 0x7:
      return breakpoint(cpu, instruction);
    default:
      return undefined(cpu, instruction);
  }
}

StepOutcome software_interrupt(Cpu& cpu, std::uint32_t instruction) {
  cpu.write_pc(cpu.r[15] - 4);
  return CpuExit::supervisor(instruction & 0x00FFFFFF);
}

StepOutcome arm_unconditional(Cpu& cpu, std::uint32_t instruction) {
  if ((instruction & 0xFE000000) == 0xFA000000) {
    return branch_link_exchange_immediate(cpu, instruction);
  }
  if ((instruction & 0xFFF000F0) == 0xF5700010) {  // CLREX
    cpu.exclusive = 0;
    return CONTINUE;
  }
  switch (bits(instruction, 27, 25)) {
    case 0:
      // CPS and SETEND share bits 27-20 = 0x10; SETEND has neither bit 19 nor bit 17 set.
      if (bits(instruction, 27, 20) == 0x10) return change_processor_state(cpu, instruction);
      return CONTINUE;
    case 2:
    case 3:
      return CONTINUE;  // PLD and the barriers
    default:
      return undefined(cpu, instruction);
  }
}

}  // namespace velmor::cpu

// ARM branches (B, BL, BX, BLX) and the status register transfers MRS, MSR and CPS.
#include "velmor-cpu/src/arm/branch_status.hpp"

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/arm_ops.hpp"

namespace velmor::cpu {

namespace {

std::uint32_t branch_offset(std::uint32_t instruction) {
  // Sign-extended imm24 times 4.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(instruction << 8) >> 6);
}

}  // namespace

StepOutcome branch(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t pc = cpu.r[15];
  if (bit(instruction, 24)) cpu.r[14] = pc - 4;
  cpu.write_pc(pc + branch_offset(instruction));
  return CONTINUE;
}

StepOutcome branch_link_exchange_immediate(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t pc = cpu.r[15];
  cpu.r[14] = pc - 4;
  cpu.cpsr.t = 1;
  cpu.r[15] = (pc + branch_offset(instruction) + (bit(instruction, 24) ? 2 : 0)) & ~1u;
  cpu.pc_written = 1;
  return CONTINUE;
}

StepOutcome branch_exchange(Cpu& cpu, std::uint32_t instruction) {
  cpu.write_pc_interworking(cpu.r[instruction & 0xF]);
  return CONTINUE;
}

StepOutcome branch_link_exchange_register(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t target = cpu.r[instruction & 0xF];  // before LR: BLX lr uses the old LR
  cpu.r[14] = cpu.r[15] - 4;
  cpu.write_pc_interworking(target);
  return CONTINUE;
}

StepOutcome mrs(Cpu& cpu, std::uint32_t instruction) {
  // A direct write: r15 as Rd does not stick.
  cpu.r[bits(instruction, 15, 12)] = Cpu::psr_word(bit(instruction, 22) ? cpu.spsr : cpu.cpsr);
  return CONTINUE;
}

StepOutcome msr(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t value =
      bit(instruction, 25) ? rotated_immediate(instruction) : cpu.r[instruction & 0xF];
  const bool f = bit(instruction, 19);
  const bool s = bit(instruction, 18);
  const bool x = bit(instruction, 17);
  const bool c = bit(instruction, 16);
  const bool to_spsr = bit(instruction, 22);
  // The SPSR is written in every mode; the CPSR's s, x and c fields only in privileged modes.
  const bool privileged = to_spsr || cpu.cpsr.mode != CpuMode::User;
  Psr& psr = to_spsr ? cpu.spsr : cpu.cpsr;

  if (f) {
    psr.n = bit8(value, 31);
    psr.z = bit8(value, 30);
    psr.c = bit8(value, 29);
    psr.v = bit8(value, 28);
    psr.q = bit8(value, 27);
  }
  if (!privileged) return CONTINUE;
  if (s) psr.ge = static_cast<std::uint8_t>(bits(value, 19, 16));
  if (x) {
    psr.e = bit8(value, 9);
    psr.a = bit8(value, 8);
  }
  if (c) {
    // Never the Thumb bit.
    psr.i = bit8(value, 7);
    psr.f = bit8(value, 6);
    const CpuMode mode = mode_from_bits(value);
    if (to_spsr) {
      psr.mode = mode;
    } else if (mode != cpu.cpsr.mode) {
      cpu.set_mode(mode);
    }
  }
  return CONTINUE;
}

StepOutcome change_processor_state(Cpu& cpu, std::uint32_t instruction) {
  if (cpu.cpsr.mode == CpuMode::User) return CONTINUE;
  if (bit(instruction, 19)) {
    const std::uint8_t disable = bit8(instruction, 18);
    if (bit(instruction, 8)) cpu.cpsr.a = disable;
    if (bit(instruction, 7)) cpu.cpsr.i = disable;
    if (bit(instruction, 6)) cpu.cpsr.f = disable;
  }
  if (bit(instruction, 17)) cpu.set_mode(mode_from_bits(instruction));
  return CONTINUE;
}

}  // namespace velmor::cpu

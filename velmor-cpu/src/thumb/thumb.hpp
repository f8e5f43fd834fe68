// The Thumb executor: Thumb-1 with the ARMv6 additions (extends, byte reversal, BKPT, BLX).
// Decoding is by bits 15-13; the forms that touch memory are here, templated over the bus, the
// others act on the Cpu alone (thumb_ops.cpp).
#pragma once

#include <bit>
#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Each takes the halfword and gives a step outcome; r15 = the instruction's address + 4.
StepOutcome thumb_shift_add_sub(Cpu& cpu, std::uint32_t instruction);  // class 000
StepOutcome thumb_immediate_op(Cpu& cpu, std::uint32_t instruction);   // class 001
StepOutcome thumb_alu_op(Cpu& cpu, std::uint32_t instruction);
StepOutcome thumb_hi_register_op(Cpu& cpu, std::uint32_t instruction);  // ADD, CMP, MOV, BX, BLX
// Conditional branches, the undefined condition 14 and SWI.
StepOutcome thumb_conditional_branch(Cpu& cpu, std::uint32_t instruction);
// Class 101 apart from PUSH and POP: ADD to PC/SP, SP adjust, extends, REV, BKPT, hints.
StepOutcome thumb_misc(Cpu& cpu, std::uint32_t instruction);
StepOutcome thumb_branch(Cpu& cpu, std::uint32_t instruction);  // class 111: B and BL/BLX halves

namespace detail {

// Thumb loads and stores by kind: 0 STR, 1 STRH, 2 STRB, 3 LDRSB, 4 LDR, 5 LDRH, 6 LDRB, 7 LDRSH
// (the register-offset opcode order).
template <MemoryBus Bus>
void thumb_transfer(Cpu& cpu, Bus& bus, std::uint32_t kind, std::uint32_t rd,
                    std::uint32_t address) {
  switch (kind) {
    case 0:
      bus.write_u32(address, cpu.r[rd]);
      break;
    case 1:
      bus.write_u16(address, static_cast<std::uint16_t>(cpu.r[rd]));
      break;
    case 2:
      bus.write_u8(address, static_cast<std::uint8_t>(cpu.r[rd]));
      break;
    case 3:
      cpu.r[rd] = static_cast<std::uint32_t>(static_cast<std::int8_t>(bus.read_u8(address)));
      break;
    case 4:
      cpu.r[rd] = bus.read_u32(address);
      break;
    case 5:
      cpu.r[rd] = bus.read_u16(address);
      break;
    case 6:
      cpu.r[rd] = bus.read_u8(address);
      break;
    default:
      cpu.r[rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(bus.read_u16(address)));
      break;
  }
}

inline constexpr std::uint32_t THUMB_STR = 0;
inline constexpr std::uint32_t THUMB_STRH = 1;
inline constexpr std::uint32_t THUMB_STRB = 2;
inline constexpr std::uint32_t THUMB_LDR = 4;
inline constexpr std::uint32_t THUMB_LDRH = 5;
inline constexpr std::uint32_t THUMB_LDRB = 6;

// PUSH and POP: the list in bits 7-0, R (bit 8) adds r14 to a push and r15 to a pop.
template <MemoryBus Bus>
void thumb_push_pop(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t list = instruction & 0xFF;
  const bool extra = bit(instruction, 8);
  const auto count = static_cast<std::uint32_t>(std::popcount(list)) + (extra ? 1 : 0);
  if (!bit(instruction, 11)) {
    std::uint32_t address = cpu.r[13] - 4 * count;
    const std::uint32_t lowest = address;
    for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
      bus.write_u32(address, cpu.r[std::countr_zero(rest)]);
      address += 4;
    }
    if (extra) bus.write_u32(address, cpu.r[14]);
    cpu.r[13] = lowest;
    return;
  }
  std::uint32_t address = cpu.r[13];
  for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
    cpu.r[std::countr_zero(rest)] = bus.read_u32(address);
    address += 4;
  }
  const std::uint32_t pc = extra ? bus.read_u32(address) : 0;
  cpu.r[13] += 4 * count;
  if (extra) cpu.write_pc_interworking(pc);  // an even word goes to ARM state
}

// LDMIA, STMIA: an empty list moves the base by 64 bytes and touches no memory.
template <MemoryBus Bus>
void thumb_multiple(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t rn = bits(instruction, 10, 8);
  const std::uint32_t list = instruction & 0xFF;
  if (list == 0) {
    cpu.r[rn] += 64;
    return;
  }
  std::uint32_t address = cpu.r[rn];
  const std::uint32_t new_base = address + 4 * static_cast<std::uint32_t>(std::popcount(list));
  if (bit(instruction, 11)) {
    for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
      cpu.r[std::countr_zero(rest)] = bus.read_u32(address);
      address += 4;
    }
    if ((list & (1u << rn)) == 0) cpu.r[rn] = new_base;  // else the loaded value stays
    return;
  }
  for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
    bus.write_u32(address, cpu.r[std::countr_zero(rest)]);  // Rn stores its old value
    address += 4;
  }
  cpu.r[rn] = new_base;
}

}  // namespace detail

// One Thumb instruction (the halfword in a u32) under the step protocol: r15 = its address + 4.
template <MemoryBus Bus>
StepOutcome execute_thumb(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t low = instruction & 7;          // Rd in most forms
  const std::uint32_t mid = bits(instruction, 5, 3);  // Rn, Rm or Rs
  const std::uint32_t imm5 = bits(instruction, 10, 6);
  switch (bits(instruction, 15, 13)) {
    case 0:
      return thumb_shift_add_sub(cpu, instruction);
    case 1:
      return thumb_immediate_op(cpu, instruction);
    case 2:
      if (bit(instruction, 12)) {
        detail::thumb_transfer(cpu, bus, bits(instruction, 11, 9), low,
                               cpu.r[mid] + cpu.r[bits(instruction, 8, 6)]);
        return CONTINUE;
      }
      if (bit(instruction, 11)) {  // LDR literal
        cpu.r[bits(instruction, 10, 8)] =
            bus.read_u32((cpu.r[15] & ~3u) + (instruction & 0xFF) * 4);
        return CONTINUE;
      }
      return bit(instruction, 10) ? thumb_hi_register_op(cpu, instruction)
                                  : thumb_alu_op(cpu, instruction);
    case 3: {
      const bool byte = bit(instruction, 12);
      const bool load = bit(instruction, 11);
      const std::uint32_t kind = byte ? (load ? detail::THUMB_LDRB : detail::THUMB_STRB)
                                      : (load ? detail::THUMB_LDR : detail::THUMB_STR);
      detail::thumb_transfer(cpu, bus, kind, low, cpu.r[mid] + (byte ? imm5 : imm5 * 4));
      return CONTINUE;
    }
    case 4:
      if (!bit(instruction, 12)) {
        detail::thumb_transfer(cpu, bus,
                               bit(instruction, 11) ? detail::THUMB_LDRH : detail::THUMB_STRH, low,
                               cpu.r[mid] + imm5 * 2);
      } else {
        detail::thumb_transfer(cpu, bus,
                               bit(instruction, 11) ? detail::THUMB_LDR : detail::THUMB_STR,
                               bits(instruction, 10, 8), cpu.r[13] + (instruction & 0xFF) * 4);
      }
      return CONTINUE;
    case 5:
      if ((instruction & 0x1600) == 0x1400) {  // bits 12-8 = 1x10x: PUSH, POP
        detail::thumb_push_pop(cpu, bus, instruction);
        return CONTINUE;
      }
      return thumb_misc(cpu, instruction);
    case 6:
      if (bit(instruction, 12)) return thumb_conditional_branch(cpu, instruction);
      detail::thumb_multiple(cpu, bus, instruction);
      return CONTINUE;
    default:
      return thumb_branch(cpu, instruction);
  }
}

}  // namespace velmor::cpu

// ARM loads and stores: single, extra (halfword, signed, doubleword), swap and exclusive
// transfers here, block transfers in loadstore_block.hpp. Each is called by execute_arm with its
// condition passed and gives a step outcome. All traffic goes through the bus, at any alignment
// and without rotation.
#pragma once

#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/loadstore_block.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// LDR, STR, LDRB, STRB (and the T forms, which behave as plain post-indexed transfers).
template <MemoryBus Bus>
StepOutcome single_load_store(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t rn = bits(instruction, 19, 16);
  const std::uint32_t rd = bits(instruction, 15, 12);
  const bool pre = bit(instruction, 24);
  const bool byte = bit(instruction, 22);
  // The carry flag feeds RRX but is never changed here.
  const std::uint32_t offset =
      bit(instruction, 25) ? shift_by_immediate(cpu.r[instruction & 0xF], bits(instruction, 6, 5),
                                                bits(instruction, 11, 7), cpu.cpsr.c)
                                 .value
                           : (instruction & 0xFFF);
  const std::uint32_t base = cpu.r[rn];
  const std::uint32_t offset_address = bit(instruction, 23) ? base + offset : base - offset;
  const std::uint32_t address = pre ? offset_address : base;
  const bool writeback = !pre || bit(instruction, 21);

  if (bit(instruction, 20)) {
    const std::uint32_t value = byte ? bus.read_u8(address) : bus.read_u32(address);
    if (writeback && rn != rd) cpu.r[rn] = offset_address;  // Rn = Rd: the loaded value wins
    if (rd == 15) {
      cpu.write_pc_interworking(value);
    } else {
      cpu.r[rd] = value;
    }
    return CONTINUE;
  }
  // A stored PC reads one word further on than an operand: address + 12.
  const std::uint32_t value = rd == 15 ? cpu.r[15] + 4 : cpu.r[rd];
  if (byte) {
    bus.write_u8(address, static_cast<std::uint8_t>(value));
  } else {
    bus.write_u32(address, value);
  }
  if (writeback) cpu.r[rn] = offset_address;
  return CONTINUE;
}

namespace detail {

// A loaded value for the transfer register: r15 branches within the current state.
inline void load_register(Cpu& cpu, std::uint32_t reg, std::uint32_t value) {
  if (reg == 15) {
    cpu.write_pc(value);
  } else {
    cpu.r[reg] = value;
  }
}

}  // namespace detail

// LDRH, STRH, LDRSB, LDRSH, LDRD, STRD.
template <MemoryBus Bus>
StepOutcome extra_load_store(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t rn = bits(instruction, 19, 16);
  const std::uint32_t rd = bits(instruction, 15, 12);
  const bool load = bit(instruction, 20);
  if (rd == 15 && !load && bit(instruction, 6)) return undefined(cpu, instruction);  // LDRD/STRD

  const bool pre = bit(instruction, 24);
  const std::uint32_t offset = bit(instruction, 22)
                                   ? (bits(instruction, 11, 8) << 4 | (instruction & 0xF))
                                   : cpu.r[instruction & 0xF];
  const std::uint32_t base = cpu.r[rn];
  const std::uint32_t offset_address = bit(instruction, 23) ? base + offset : base - offset;
  const std::uint32_t address = pre ? offset_address : base;
  const bool writeback = !pre || bit(instruction, 21);

  // By SH and L: 01 LDRH/STRH, 10 LDRSB/LDRD, 11 LDRSH/STRD.
  switch (bits(instruction, 6, 5) << 1 | (load ? 1 : 0)) {
    case 0b010:  // STRH; a stored PC is the address + 8
      bus.write_u16(address, static_cast<std::uint16_t>(cpu.r[rd]));
      break;
    case 0b110:  // STRD; with Rd = 14 the second word is the PC
      bus.write_u32(address, cpu.r[rd]);
      bus.write_u32(address + 4, cpu.r[rd + 1]);
      break;
    case 0b100: {  // LDRD
      const std::uint32_t first = bus.read_u32(address);
      const std::uint32_t second = bus.read_u32(address + 4);
      if (writeback) cpu.r[rn] = offset_address;
      cpu.r[rd] = first;
      detail::load_register(cpu, rd + 1, second);
      return CONTINUE;
    }
    default: {
      // Loads: memory first, then the writeback, then the destination, so the loaded value wins.
      std::uint32_t value = 0;
      if (bit(instruction, 5)) {
        const std::uint16_t half = bus.read_u16(address);
        value = bit(instruction, 6) ? static_cast<std::uint32_t>(static_cast<std::int16_t>(half))
                                    : half;
      } else {
        value = static_cast<std::uint32_t>(static_cast<std::int8_t>(bus.read_u8(address)));
      }
      if (writeback) cpu.r[rn] = offset_address;
      detail::load_register(cpu, rd, value);
      return CONTINUE;
    }
  }
  if (writeback) cpu.r[rn] = offset_address;
  return CONTINUE;
}

// SWP, SWPB. The exclusive monitor is not touched.
template <MemoryBus Bus>
StepOutcome swap(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t address = cpu.r[bits(instruction, 19, 16)];
  const std::uint32_t value = cpu.r[instruction & 0xF];
  std::uint32_t old = 0;
  if (bit(instruction, 22)) {
    old = bus.read_u8(address);
    bus.write_u8(address, static_cast<std::uint8_t>(value));
  } else {
    old = bus.read_u32(address);
    bus.write_u32(address, value);
  }
  detail::load_register(cpu, bits(instruction, 15, 12), old);
  return CONTINUE;
}

// LDREX, STREX and their doubleword, byte and halfword forms. The monitor holds one exact
// address: a store of another size to it succeeds, any other address fails.
template <MemoryBus Bus>
StepOutcome exclusive_load_store(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t size = bits(instruction, 22, 21);  // 0 word, 1 doubleword, 2 byte, 3 half
  const std::uint32_t address = cpu.r[bits(instruction, 19, 16)];
  const std::uint32_t rd = bits(instruction, 15, 12);

  if (bit(instruction, 20)) {
    if (size == 1 && rd == 15) return undefined(cpu, instruction);
    cpu.exclusive = 1;
    cpu.exclusive_address = address;
    switch (size) {
      case 0:
        detail::load_register(cpu, rd, bus.read_u32(address));
        break;
      case 2:
        detail::load_register(cpu, rd, bus.read_u8(address));
        break;
      case 3:
        detail::load_register(cpu, rd, bus.read_u16(address));
        break;
      default: {
        const std::uint32_t first = bus.read_u32(address);
        const std::uint32_t second = bus.read_u32(address + 4);
        cpu.r[rd] = first;
        detail::load_register(cpu, rd + 1, second);
        break;
      }
    }
    return CONTINUE;
  }

  const std::uint32_t rt = instruction & 0xF;
  if (size == 1 && rt == 15) return undefined(cpu, instruction);
  const bool success = cpu.exclusive != 0 && cpu.exclusive_address == address;
  if (success) {
    switch (size) {
      case 0:
        bus.write_u32(address, cpu.r[rt]);
        break;
      case 2:
        bus.write_u8(address, static_cast<std::uint8_t>(cpu.r[rt]));
        break;
      case 3:
        bus.write_u16(address, static_cast<std::uint16_t>(cpu.r[rt]));
        break;
      default:
        bus.write_u32(address, cpu.r[rt]);
        bus.write_u32(address + 4, cpu.r[rt + 1]);
        break;
    }
  }
  cpu.exclusive = 0;
  cpu.r[rd] = success ? 0 : 1;
  return CONTINUE;
}

}  // namespace velmor::cpu

// ARM block transfers (LDM, STM) with their user-bank forms and the exception return.
#pragma once

#include <bit>
#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

namespace detail {

// The modes whose r13 and r14 are banked away from the user bank.
[[nodiscard]] inline bool banks_sp_lr(CpuMode mode) {
  return mode != CpuMode::User && mode != CpuMode::System;
}

// Where the user bank keeps register `reg` in the current mode.
[[nodiscard]] inline std::uint32_t& user_register(Cpu& cpu, std::uint32_t reg) {
  if (reg >= 8 && reg <= 12 && cpu.cpsr.mode == CpuMode::Fiq) return cpu.user_r8_r12[reg - 8];
  if ((reg == 13 || reg == 14) && banks_sp_lr(cpu.cpsr.mode)) {
    BankedSpLr& bank = cpu.banked_sp_lr[USER_BANK];
    return reg == 13 ? bank.r13 : bank.r14;
  }
  return cpu.r[reg];
}

}  // namespace detail

template <MemoryBus Bus>
StepOutcome block_transfer(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t rn = bits(instruction, 19, 16);
  const bool user_bank = bit(instruction, 22);
  const bool writeback = bit(instruction, 21);
  // An empty list transfers r15 and moves the base by 64 bytes.
  std::uint32_t list = instruction & 0xFFFF;
  const std::uint32_t size = list == 0 ? 64 : 4 * static_cast<std::uint32_t>(std::popcount(list));
  if (list == 0) list = 1u << 15;

  const std::uint32_t base = cpu.r[rn];
  std::uint32_t address = 0;
  std::uint32_t new_base = 0;
  if (bit(instruction, 23)) {
    address = bit(instruction, 24) ? base + 4 : base;
    new_base = base + size;
  } else {
    new_base = base - size;
    address = bit(instruction, 24) ? new_base : new_base + 4;
  }

  if (!bit(instruction, 20)) {
    // Rn in the list stores its old value when it is the lowest register, else the new base.
    const bool store_new_base = writeback && !user_bank && (list & ((1u << rn) - 1)) != 0;
    for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
      const auto reg = static_cast<std::uint32_t>(std::countr_zero(rest));
      std::uint32_t value = 0;
      if (reg == 15) {
        value = cpu.r[15] + 4;  // a stored PC is the address + 12
      } else if (user_bank) {
        value = detail::user_register(cpu, reg);
      } else {
        value = reg == rn && store_new_base ? new_base : cpu.r[reg];
      }
      bus.write_u32(address, value);
      address += 4;
    }
    if (writeback) cpu.r[rn] = new_base;
    return CONTINUE;
  }

  // With Rn in the list there is no writeback: the loaded value stays.
  if (writeback && (list & (1u << rn)) == 0) cpu.r[rn] = new_base;
  const bool exception_return = user_bank && (list & (1u << 15)) != 0;
  for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
    const auto reg = static_cast<std::uint32_t>(std::countr_zero(rest));
    const std::uint32_t value = bus.read_u32(address);
    address += 4;
    if (reg == 15) {
      if (exception_return) {
        const Psr saved = cpu.spsr;
        cpu.set_mode(saved.mode);
        cpu.cpsr = saved;
      }
      // Bit 0 of the loaded word, not a restored T, selects the state.
      cpu.write_pc_interworking(value);
    } else if (user_bank && !exception_return) {
      detail::user_register(cpu, reg) = value;
    } else {
      cpu.r[reg] = value;
    }
  }
  return CONTINUE;
}

}  // namespace velmor::cpu

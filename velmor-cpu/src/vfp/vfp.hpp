// The VFP executor: coprocessors 10 (single) and 11 (double). s0..s31 hold single bit patterns;
// dN is s(2N) (low word) and s(2N+1) (high word). FPSCR and FPEXC are stored as written.
#pragma once

#include <algorithm>
#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-cpu/src/vfp/arith.hpp"

namespace velmor::cpu {

inline constexpr std::uint32_t FPSID = 0x41000000;

[[nodiscard]] inline std::uint64_t read_double_register(const Cpu& cpu, std::uint32_t n) {
  return std::uint64_t{cpu.s[2 * n + 1]} << 32 | cpu.s[2 * n];
}
inline void write_double_register(Cpu& cpu, std::uint32_t n, std::uint64_t value) {
  cpu.s[2 * n] = static_cast<std::uint32_t>(value);
  cpu.s[2 * n + 1] = static_cast<std::uint32_t>(value >> 32);
}

// Coprocessor data processing (bits 27-24 = 1110, bit 4 = 0), any coprocessor number.
StepOutcome execute_vfp(Cpu& cpu, std::uint32_t instruction);

// MRC/MCR on coprocessor 10 or 11, called by coprocessor_access (cp15.hpp). Always continues.
StepOutcome vfp_register_transfer(Cpu& cpu, std::uint32_t instruction);

// VCMP of two registers (single or double numbers): FPSCR N Z C V, operands flushed under FZ.
void vfp_compare(Cpu& cpu, bool is_double, std::uint32_t d, std::uint32_t m);

// The trace of an arithmetic result that became a NaN from operands that were none.
void vfp_trace_nan(const Cpu& cpu, std::uint32_t instruction, VfpOp op, double n, double m,
                   double d);

namespace detail {
void log_other_coprocessor_load_store(const Cpu& cpu, std::uint32_t coprocessor);
}

// Coprocessor loads and stores (bits 27-25 = 110), any coprocessor number: VLDR, VSTR, VLDM,
// VSTM and the moves of two core registers. Always continues.
template <MemoryBus Bus>
StepOutcome vfp_load_store(Cpu& cpu, Bus& bus, std::uint32_t instruction) {
  const std::uint32_t coprocessor = bits(instruction, 11, 8);
  if (coprocessor != 10 && coprocessor != 11) {
    detail::log_other_coprocessor_load_store(cpu, coprocessor);
    return CONTINUE;
  }
  const bool is_double = coprocessor == 11;
  const bool load = bit(instruction, 20);

  if (bits(instruction, 27, 21) == 0x62) {
    // Two core registers and two consecutive single words (or one double).
    const std::uint32_t rt = bits(instruction, 15, 12);
    const std::uint32_t rt2 = bits(instruction, 19, 16);
    const std::uint32_t first = is_double ? 2 * bits(instruction, 3, 0)
                                          : (bits(instruction, 3, 0) << 1 | bit(instruction, 5));
    const std::uint32_t second = (first + 1) % 32;
    if (load) {
      cpu.r[rt] = cpu.s[first];
      cpu.r[rt2] = cpu.s[second];
    } else {
      cpu.s[first] = cpu.r[rt];
      cpu.s[second] = cpu.r[rt2];
    }
    return CONTINUE;
  }

  const std::uint32_t imm8 = bits(instruction, 7, 0);
  const bool up = bit(instruction, 23);
  const bool writeback = bit(instruction, 21);
  const std::uint32_t rn = bits(instruction, 19, 16);
  const std::uint32_t vd = bits(instruction, 15, 12);
  const std::uint32_t base = cpu.r[rn];
  const std::uint32_t offset = imm8 * 4;

  std::uint32_t address = 0;
  std::uint32_t count = 0;
  if (bit(instruction, 24) && !writeback) {
    address = up ? base + offset : base - offset;  // VLDR, VSTR
    count = 1;
  } else {
    address = up ? base : base - offset;
    count = std::max(is_double ? imm8 / 2 : imm8, 1u);
  }

  if (is_double) {
    for (std::uint32_t i = 0; i < count; ++i, address += 8) {
      const std::uint32_t reg = (vd + i) % 16;
      if (load) {
        cpu.s[2 * reg] = bus.read_u32(address);
        cpu.s[2 * reg + 1] = bus.read_u32(address + 4);
      } else {
        bus.write_u32(address, cpu.s[2 * reg]);
        bus.write_u32(address + 4, cpu.s[2 * reg + 1]);
      }
    }
  } else {
    const std::uint32_t first = vd << 1 | bit(instruction, 22);
    for (std::uint32_t i = 0; i < count; ++i, address += 4) {
      const std::uint32_t reg = (first + i) % 32;
      if (load) {
        cpu.s[reg] = bus.read_u32(address);
      } else {
        bus.write_u32(address, cpu.s[reg]);
      }
    }
  }
  // The full imm8 even for doubles: an odd count steps over one more word.
  if (writeback) cpu.r[rn] = up ? base + offset : base - offset;
  return CONTINUE;
}

}  // namespace velmor::cpu

// ARM multiplies: MUL, MLA, UMAAL, the long forms and the signed halfword multiplies.
#include "velmor-cpu/src/arm/multiply.hpp"

#include <cstdint>

#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/arm_ops.hpp"

namespace velmor::cpu {

namespace {

// Multiplies write their destinations directly: a write to r15 does not count as a branch, so the
// step protocol overwrites it with the next address.
void write_long(Cpu& cpu, std::uint32_t rd_lo, std::uint32_t rd_hi, std::uint64_t value) {
  cpu.r[rd_lo] = static_cast<std::uint32_t>(value);
  cpu.r[rd_hi] = static_cast<std::uint32_t>(value >> 32);  // RdHi wins when both are the same
}

std::int32_t half(std::uint32_t value, bool top) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(top ? value >> 16 : value));
}

}  // namespace

StepOutcome multiply(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t rd = bits(instruction, 19, 16);  // RdHi of the long forms
  const std::uint32_t rn = bits(instruction, 15, 12);  // RdLo of the long forms
  const std::uint32_t rs = cpu.r[bits(instruction, 11, 8)];
  const std::uint32_t rm = cpu.r[instruction & 0xF];
  const bool set_flags = bit(instruction, 20);

  const std::uint32_t op = bits(instruction, 23, 21);
  if (op <= 1) {
    const std::uint32_t value = rm * rs + (op == 1 ? cpu.r[rn] : 0);
    cpu.r[rd] = value;
    if (set_flags) {
      cpu.cpsr.n = static_cast<std::uint8_t>(value >> 31);
      cpu.cpsr.z = value == 0 ? 1 : 0;
    }
    return CONTINUE;
  }
  if (op == 2) {
    write_long(cpu, rn, rd, std::uint64_t{rm} * rs + cpu.r[rd] + cpu.r[rn]);
    return CONTINUE;
  }
  if (op == 3) return undefined(cpu, instruction);

  const std::uint64_t accumulator =
      bit(instruction, 21) ? (std::uint64_t{cpu.r[rd]} << 32 | cpu.r[rn]) : 0;
  std::uint64_t value = 0;
  if (bit(instruction, 22)) {
    value = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(rm)} *
                                       static_cast<std::int32_t>(rs)) +
            accumulator;
  } else {
    value = std::uint64_t{rm} * rs + accumulator;
  }
  write_long(cpu, rn, rd, value);
  if (set_flags) {
    cpu.cpsr.n = static_cast<std::uint8_t>(value >> 63);
    cpu.cpsr.z = value == 0 ? 1 : 0;
  }
  return CONTINUE;
}

StepOutcome signed_halfword_multiply(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t rd = bits(instruction, 19, 16);
  const std::uint32_t rn = bits(instruction, 15, 12);
  const std::uint32_t rs = cpu.r[bits(instruction, 11, 8)];
  const std::uint32_t rm = cpu.r[instruction & 0xF];
  const bool x = bit(instruction, 5);
  const bool y = bit(instruction, 6);

  const auto accumulate = [&cpu](std::int32_t product, std::uint32_t addend) {
    const AddResult sum = add_with_carry(static_cast<std::uint32_t>(product), addend, 0);
    if (sum.overflow != 0) cpu.cpsr.q = 1;  // sticky
    return sum.value;
  };

  switch (bits(instruction, 22, 21)) {
    case 0:  // SMLA<x><y>
      cpu.r[rd] = accumulate(half(rm, x) * half(rs, y), cpu.r[rn]);
      break;
    case 1: {  // SMLAW<y> / SMULW<y>: top 32 bits of the 48-bit product
      const auto product = static_cast<std::int32_t>(
          (std::int64_t{static_cast<std::int32_t>(rm)} * half(rs, y)) >> 16);
      cpu.r[rd] = x ? static_cast<std::uint32_t>(product) : accumulate(product, cpu.r[rn]);
      break;
    }
    case 2: {  // SMLAL<x><y>
      const std::uint64_t acc = std::uint64_t{cpu.r[rd]} << 32 | cpu.r[rn];
      write_long(cpu, rn, rd,
                 acc + static_cast<std::uint64_t>(std::int64_t{half(rm, x)} * half(rs, y)));
      break;
    }
    default:  // SMUL<x><y>
      cpu.r[rd] = static_cast<std::uint32_t>(half(rm, x) * half(rs, y));
      break;
  }
  return CONTINUE;
}

}  // namespace velmor::cpu

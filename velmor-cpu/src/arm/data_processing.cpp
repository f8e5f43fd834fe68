// ARM data processing with the barrel shifter, including the exception return of S with Rd = 15.
#include "velmor-cpu/src/alu.hpp"
#include "velmor-cpu/src/arm/arm_ops.hpp"

namespace velmor::cpu {

namespace {

// Executes the sixteen ALU opcodes in one pass: read the operands and shift the second, compute
// the result with its carry and overflow, then write back. Opcodes 8 to 11 only set flags and
// leave rd alone. With S clear the flags stay untouched; with S set and rd = 15 the result becomes
// the return address and the SPSR replaces the flags.
bool is_test(std::uint32_t opcode) {
  return opcode >= 8 && opcode <= 11;
}

// SPSR -> CPSR: mode through set_mode (which swaps banks), then every other byte.
void return_from_exception(Cpu& cpu, std::uint32_t target) {
  const Psr saved = cpu.spsr;
  // Must precede the assignment below, which overwrites the mode that tells which bank is being
  // left.
  cpu.set_mode(saved.mode);
  cpu.cpsr = saved;
  // Comes last so that the target is aligned for the restored state: 0x2001 becomes 0x2000 when T
  // is set.
  cpu.write_pc(target);
}

}  // namespace

StepOutcome data_processing(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t opcode = bits(instruction, 24, 21);
  const std::uint32_t rn = bits(instruction, 19, 16);
  const std::uint32_t rd = bits(instruction, 15, 12);
  const std::uint8_t c_in = cpu.cpsr.c;

  std::uint32_t op1 = 0;
  ShiftResult op2{};
  if (bit(instruction, 25)) {
    op1 = cpu.r[rn];
    op2.value = rotated_immediate(instruction);
    // An unrotated immediate leaves C alone. 0xFF rotated right by 8 is 0xFF000000, so C becomes
    // 1.
    op2.carry = bits(instruction, 11, 8) != 0 ? bit8(op2.value, 31) : c_in;
  } else if (!bit(instruction, 4)) {
    op1 = cpu.r[rn];
    op2 = shift_by_immediate(cpu.r[instruction & 0xF], bits(instruction, 6, 5),
                             bits(instruction, 11, 7), c_in);
  } else {
    // With a register shift amount the PC reads one word further on: address + 12.
    const auto read = [&cpu](std::uint32_t reg) { return cpu.r[reg] + (reg == 15 ? 4 : 0); };
    op1 = read(rn);
    op2 = shift_by_register(read(instruction & 0xF), bits(instruction, 6, 5),
                            read(bits(instruction, 11, 8)), c_in);
  }

  std::uint32_t result = 0;
  std::uint8_t carry = op2.carry;
  // Logical opcodes keep this V and the shifter's carry; arith replaces both.
  std::uint8_t overflow = cpu.cpsr.v;
  const auto arith = [&](std::uint32_t a, std::uint32_t b, std::uint8_t cin) {
    const AddResult sum = add_with_carry(a, b, cin);
    result = sum.value;
    carry = sum.carry;
    overflow = sum.overflow;
  };
  switch (opcode) {
    case 0:
    case 8:
      result = op1 & op2.value;
      break;
    case 1:
    case 9:
      result = op1 ^ op2.value;
      break;
    case 2:
    case 10:
      // Subtraction as a + ~b + 1, so a carry of 1 means no borrow: 5 - 5 gives 0 with C set.
      arith(op1, ~op2.value, 1);
      break;
    case 3:
      arith(op2.value, ~op1, 1);
      break;
    case 4:
    case 11:
      arith(op1, op2.value, 0);
      break;
    case 5:
      arith(op1, op2.value, c_in);
      break;
    case 6:
      arith(op1, ~op2.value, c_in);
      break;
    case 7:
      arith(op2.value, ~op1, c_in);
      break;
    case 12:
      result = op1 | op2.value;
      break;
    case 13:
      result = op2.value;
      break;
    case 14:
      result = op1 & ~op2.value;
      break;
    default:
      result = ~op2.value;
      break;
  }

  if (!bit(instruction, 20)) {
    if (rd == 15) {
      cpu.write_pc(result);
    } else {
      cpu.r[rd] = result;
    }
    return CONTINUE;
  }
  if (rd == 15 && !is_test(opcode)) {
    return_from_exception(cpu, result);
    return CONTINUE;
  }
  cpu.cpsr.n = static_cast<std::uint8_t>(result >> 31);
  cpu.cpsr.z = result == 0 ? 1 : 0;
  cpu.cpsr.c = carry;
  cpu.cpsr.v = overflow;
  if (!is_test(opcode)) cpu.r[rd] = result;
  return CONTINUE;
}

}  // namespace velmor::cpu

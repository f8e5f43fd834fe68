// The Thumb forms that act on the Cpu alone: shifts and add/subtract, immediate and register ALU
// operations, high registers and BX/BLX, branches, and the miscellaneous class 101.
#include "velmor-cpu/src/media_ops.hpp"
#include "velmor-cpu/src/thumb/thumb.hpp"

namespace velmor::cpu {

namespace {

// Each function decodes one halfword and applies it to the registers and flags, relying on r15
// already being the instruction's address + 4. Logic and moves set N and Z alone, while sums,
// differences and compares take all four flags from add_with_carry. A taken branch must leave
// pc_written set, or step_instruction replaces r15 with the address + 2. BL and BLX run as two
// separate steps that share only r14.
void set_nz(Cpu& cpu, std::uint32_t value) {
  cpu.cpsr.n = bit8(value, 31);
  cpu.cpsr.z = value == 0 ? 1 : 0;
}

void set_nzcv(Cpu& cpu, const AddResult& result) {
  set_nz(cpu, result.value);
  cpu.cpsr.c = result.carry;
  cpu.cpsr.v = result.overflow;
}

// Carry means no borrow: 5 - 3 is 5 + 0xFFFFFFFC + 1, giving 2 with carry 1, while 3 - 5 gives
// 0xFFFFFFFE with carry 0.
AddResult subtract(std::uint32_t a, std::uint32_t b) {
  return add_with_carry(a, ~b, 1);
}

// Bits above `width` are shifted out, so callers need not mask them: 0x80 with width 8 becomes
// 0xFFFFFF80. The width must be 1 to 32, as 0 would shift by 32, which is undefined in C++.
std::uint32_t sign_extend(std::uint32_t value, int width) {
  const int shift = 32 - width;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
}

// The address of the next halfword, as BL and BLX leave it in r14 with the Thumb bit.
std::uint32_t thumb_return_address(const Cpu& cpu) {
  // For an instruction at 0x1000, r15 reads 0x1004 and the result is 0x1003.
  return (cpu.r[15] - 2) | 1;
}

}  // namespace

StepOutcome thumb_shift_add_sub(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t rd = instruction & 7;
  const std::uint32_t rm = bits(instruction, 5, 3);
  const std::uint32_t op = bits(instruction, 12, 11);
  // Values 0 to 2 go to the shifter as its type; 3 is add/subtract, so ROR has no immediate form
  // here.
  if (op != 3) {
    // LSL #0 keeps the carry; LSR #0 and ASR #0 mean #32.
    const ShiftResult shifted =
        shift_by_immediate(cpu.r[rm], op, bits(instruction, 10, 6), cpu.cpsr.c);
    cpu.r[rd] = shifted.value;
    set_nz(cpu, shifted.value);
    cpu.cpsr.c = shifted.carry;
    return CONTINUE;
  }
  // The same three bits are a register number or, with bit 10 set, an immediate from 0 to 7.
  const std::uint32_t field = bits(instruction, 8, 6);
  const std::uint32_t operand = bit(instruction, 10) ? field : cpu.r[field];
  const AddResult result =
      bit(instruction, 9) ? subtract(cpu.r[rm], operand) : add_with_carry(cpu.r[rm], operand, 0);
  cpu.r[rd] = result.value;
  set_nzcv(cpu, result);
  return CONTINUE;
}

StepOutcome thumb_immediate_op(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t rd = bits(instruction, 10, 8);
  const std::uint32_t imm = instruction & 0xFF;
  switch (bits(instruction, 12, 11)) {
    case 0:
      cpu.r[rd] = imm;
      set_nz(cpu, imm);
      break;
    case 1:
      // CMP drops the difference and keeps only the flags.
      set_nzcv(cpu, subtract(cpu.r[rd], imm));
      break;
    case 2: {
      const AddResult result = add_with_carry(cpu.r[rd], imm, 0);
      cpu.r[rd] = result.value;
      set_nzcv(cpu, result);
      break;
    }
    default: {
      const AddResult result = subtract(cpu.r[rd], imm);
      cpu.r[rd] = result.value;
      set_nzcv(cpu, result);
      break;
    }
  }
  return CONTINUE;
}

StepOutcome thumb_alu_op(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t rd = instruction & 7;
  // Both operands are copied before Rd is written, so Rd and Rs may be the same register.
  const std::uint32_t a = cpu.r[rd];
  const std::uint32_t b = cpu.r[bits(instruction, 5, 3)];
  const auto logical = [&cpu, rd](std::uint32_t value) {
    cpu.r[rd] = value;
    set_nz(cpu, value);
  };
  const auto arithmetic = [&cpu, rd](const AddResult& result) {
    cpu.r[rd] = result.value;
    set_nzcv(cpu, result);
  };
  // Only the low byte of Rs counts as the amount: 0x101 shifts by 1.
  const auto shift = [&cpu, rd, a, b](std::uint32_t type) {
    // A zero amount keeps Rd and C, yet N and Z are still set.
    const ShiftResult shifted = shift_by_register(a, type, b & 0xFF, cpu.cpsr.c);
    cpu.r[rd] = shifted.value;
    set_nz(cpu, shifted.value);
    cpu.cpsr.c = shifted.carry;
  };
  switch (bits(instruction, 9, 6)) {
    case 0:
      logical(a & b);
      break;
    case 1:
      logical(a ^ b);
      break;
    case 2:
      shift(LSL);
      break;
    case 3:
      shift(LSR);
      break;
    case 4:
      shift(ASR);
      break;
    case 5:
      arithmetic(add_with_carry(a, b, cpu.cpsr.c));
      break;
    case 6:
      // SBC subtracts one more when C is clear: 5 - 3 with C = 0 gives 1.
      arithmetic(add_with_carry(a, ~b, cpu.cpsr.c));
      break;
    case 7:
      shift(ROR);
      break;
    case 8:
      set_nz(cpu, a & b);
      break;
    case 9:
      arithmetic(subtract(0, b));
      break;  // NEG: C = (Rs = 0), V = (Rs = 0x80000000)
    case 10:
      set_nzcv(cpu, subtract(a, b));
      break;
    case 11:
      set_nzcv(cpu, add_with_carry(a, b, 0));
      break;
    case 12:
      logical(a | b);
      break;
    case 13:
      logical(a * b);
      break;  // C and V unchanged
    case 14:
      logical(a & ~b);
      break;
    default:
      logical(~b);
      break;
  }
  return CONTINUE;
}

StepOutcome thumb_hi_register_op(Cpu& cpu, std::uint32_t instruction) {
  // Bit 7 is the top bit of Rd, away from the other three: 0x4687 is MOV pc, r0.
  const std::uint32_t rd = (bit(instruction, 7) ? 8 : 0) | (instruction & 7);
  const std::uint32_t value = cpu.r[bits(instruction, 6, 3)];  // r15 reads the address + 4
  switch (bits(instruction, 9, 8)) {
    case 0:
    case 2: {
      // Bit 9 tells MOV from ADD. Neither touches the flags; of this group only CMP does.
      const std::uint32_t result = bit(instruction, 9) ? value : cpu.r[rd] + value;
      if (rd == 15) {
        cpu.write_pc(result);  // stays in Thumb state
      } else {
        cpu.r[rd] = result;
      }
      break;
    }
    case 1:
      set_nzcv(cpu, subtract(cpu.r[rd], value));
      break;
    default:
      // The target was read into `value` first, so BLX r14 still goes to the old r14.
      if (bit(instruction, 7)) cpu.r[14] = thumb_return_address(cpu);  // BLX
      cpu.write_pc_interworking(value);  // BX pc: ARM state at (address + 4) & ~3
      break;
  }
  return CONTINUE;
}

StepOutcome thumb_conditional_branch(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t cond = bits(instruction, 11, 8);
  if (cond == 15) {
    // r15 - 2 is the halfword after the SWI, so r15 is already past it when the exit is returned.
    cpu.write_pc(cpu.r[15] - 2);
    return CpuExit::supervisor(instruction & 0xFF);
  }
  if (cond == 14) return undefined(cpu, instruction);
  // The offset counts halfwords from the address + 4: 0xFE is -2, or -4 bytes, a branch to itself.
  if (cpu.condition_passed(cond)) cpu.write_pc(cpu.r[15] + sign_extend(instruction & 0xFF, 8) * 2);
  return CONTINUE;
}

StepOutcome thumb_misc(Cpu& cpu, std::uint32_t instruction) {
  if (!bit(instruction, 12)) {  // ADD Rd, PC / ADD Rd, SP
    // The PC base is rounded down to a word, SP is not: at 0x1002, r15 reads 0x1006 and the base
    // is 0x1004.
    const std::uint32_t base = bit(instruction, 11) ? cpu.r[13] : cpu.r[15] & ~3u;
    cpu.r[bits(instruction, 10, 8)] = base + (instruction & 0xFF) * 4;
    return CONTINUE;
  }
  const std::uint32_t rd = instruction & 7;
  // Unlike rd, this is the register's value, not its number.
  const std::uint32_t rm = cpu.r[bits(instruction, 5, 3)];
  switch (bits(instruction, 11, 8)) {
    case 0x0: {
      // Bit 7 is the direction and the other seven bits count words, so SP moves by at most 508
      // bytes.
      const std::uint32_t delta = (instruction & 0x7F) * 4;
      cpu.r[13] = bit(instruction, 7) ? cpu.r[13] - delta : cpu.r[13] + delta;
      return CONTINUE;
    }
    case 0x2:
      switch (bits(instruction, 7, 6)) {
        case 0:
          cpu.r[rd] = sign_extend(rm, 16);
          break;
        case 1:
          cpu.r[rd] = sign_extend(rm, 8);
          break;
        case 2:
          cpu.r[rd] = rm & 0xFFFF;
          break;
        default:
          cpu.r[rd] = rm & 0xFF;
          break;
      }
      return CONTINUE;
    case 0x6:  // CPS, SETEND
    case 0xF:  // hints
      return CONTINUE;
    case 0xA:
      switch (bits(instruction, 7, 6)) {
        case 0:
          cpu.r[rd] = media::reverse_bytes(rm);
          break;
        case 1:
          cpu.r[rd] = media::reverse_bytes_in_halves(rm);
          break;
        case 2:
          return undefined(cpu, instruction);
        default:
          cpu.r[rd] = media::reverse_signed_halfword(rm);
          break;
      }
      return CONTINUE;
    case 0xE:
      // The exit carries the BKPT's address because step_instruction moves r15 on to the next
      // halfword before the caller sees it.
      return CpuExit::breakpoint(cpu.instruction_address(), instruction & 0xFF);
    default:
      return undefined(cpu, instruction);
  }
}

StepOutcome thumb_branch(Cpu& cpu, std::uint32_t instruction) {
  const std::uint32_t imm11 = instruction & 0x7FF;
  switch (bits(instruction, 12, 11)) {
    case 0:
      cpu.write_pc(cpu.r[15] + sign_extend(imm11, 11) * 2);
      break;
    case 2:
      // The prefix only parks the upper part of the target in r14 for the suffix. At 0x1000 with a
      // field of 1, r14 becomes 0x1004 + 0x1000 = 0x2004.
      cpu.r[14] = cpu.r[15] + (sign_extend(imm11, 11) << 12);
      break;   // BL/BLX prefix
    case 3: {  // BL suffix
      // The target must be taken before r14 gets the return address. Following that prefix, a
      // suffix at 0x1002 with a field of 0x10 goes to 0x2024 and leaves 0x1005 in r14.
      const std::uint32_t target = cpu.r[14] + imm11 * 2;
      cpu.r[14] = thumb_return_address(cpu);
      cpu.write_pc(target);
      break;
    }
    default: {  // BLX suffix: to ARM state at a word-aligned target
      const std::uint32_t target = (cpu.r[14] + ((imm11 * 2) & 0xFFE)) & ~3u;
      cpu.r[14] = thumb_return_address(cpu);
      // The state change and the jump are done by hand here. Without pc_written, step_instruction
      // would put r15 back to the halfword after the suffix, now in ARM state.
      cpu.cpsr.t = 0;
      cpu.r[15] = target;
      cpu.pc_written = 1;
      break;
    }
  }
  return CONTINUE;
}

}  // namespace velmor::cpu

/*
 * Translates ARM data-processing instructions into x64 code. Forms that can work on held registers
 * are handed over first; the others bring the second operand into r8d, its shifter carry into r9d
 * when wanted, and the first operand into r10d, where the result is formed. Guest flags are taken
 * from the host flags the operation leaves, so they are emitted before the result is stored. A
 * write of r15 ends in a return or a computed jump.
 */
#include "velmor-aot/src/compiler_x64/data_processing.hpp"

#include <bit>

#include "velmor-aot/src/compiler_x64/computed_jump.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/held_data_processing.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

enum Opcode : std::uint32_t {
  AND = 0,
  EOR = 1,
  SUB = 2,
  RSB = 3,
  ADD = 4,
  ADC = 5,
  SBC = 6,
  RSC = 7,
  TST = 8,
  TEQ = 9,
  CMP = 10,
  CMN = 11,
  ORR = 12,
  MOV = 13,
  BIC = 14,
  MVN = 15,
};

// These set N and Z from the result and C from the shifter, while the remaining opcodes take all
// four flags from the arithmetic. `op >= ORR` covers ORR, MOV, BIC and MVN.
bool is_logical(std::uint32_t op) {
  return op == AND || op == EOR || op == TST || op == TEQ || op >= ORR;
}

bool is_compare(std::uint32_t op) {
  return op >= TST && op <= CMN;
}

// Kept apart from the additions because x86 sets its carry on a borrow, where ARM clears C.
bool is_subtraction(std::uint32_t op) {
  return op == SUB || op == RSB || op == SBC || op == RSC || op == CMP;
}

constexpr std::uint8_t CARRY_BIT = FLAG_BIT_C;

// The second operand shifted by an immediate into r8d; whether r9d got a carry-out.
bool emit_immediate_shift(CodeBuffer& code, std::uint32_t word, bool want_carry) {
  // An amount of 0 is a special encoding except for LSL: LSR and ASR then mean 32, and ROR means
  // RRX. The carry is always copied from r8d before r8d is shifted, as the shift would destroy it.
  const std::uint32_t n = (word >> 7) & 31;
  const auto amount = static_cast<std::uint8_t>(n);
  const std::uint32_t type = (word >> 5) & 3;
  // mov r9d, r8d; shr r9d, by; and r9d, 1 unless the shift leaves one bit.
  const auto carry_bit = [&](std::uint8_t by, bool mask) {
    emit_mov_rr32(code, R9, R8);
    emit_shift_ri32(code, SHIFT_SHR, R9, by);
    if (mask) emit_alu_ri32(code, ALU_AND, R9, 1);
  };
  switch (type) {
    case 0:
      if (n == 0) return false;
      // The last bit shifted out by LSL #n is bit 32 - n: for n = 4 it is bit 28, moved to bit 0
      // and masked. For n = 1 the shift by 31 leaves that one bit alone.
      if (want_carry) carry_bit(static_cast<std::uint8_t>(32 - n), n != 1);
      emit_shift_ri32(code, SHIFT_SHL, R8, amount);
      return want_carry;
    case 1:
    case 2:
      // A shift by 32 cannot be emitted as such, as x86 takes 32-bit shift counts modulo 32. Bit
      // 31 is the carry; LSR gives 0 and ASR by 31 fills the register with the sign.
      if (n == 0) {
        if (want_carry) carry_bit(31, false);
        if (type == 1) {
          emit_mov_ri32(code, R8, 0);
        } else {
          emit_shift_ri32(code, SHIFT_SAR, R8, 31);
        }
        return want_carry;
      }
      // The last bit shifted out to the right is bit n - 1, so LSR #4 takes bit 3.
      if (want_carry) carry_bit(static_cast<std::uint8_t>(n - 1), true);
      emit_shift_ri32(code, type == 1 ? SHIFT_SHR : SHIFT_SAR, R8, amount);
      return want_carry;
    default:
      if (n == 0) {
        // RRX: the old C enters bit 31.
        if (want_carry) {
          emit_mov_rr32(code, R9, R8);
          emit_alu_ri32(code, ALU_AND, R9, 1);
        }
        emit_shift_ri32(code, SHIFT_SHR, R8, 1);
        emit_mov_rr32(code, RAX, R15);
        emit_alu_ri32(code, ALU_AND, RAX, FLAG_MASK_C);
        emit_shift_ri32(code, SHIFT_SHL, RAX, 31 - CARRY_BIT);
        emit_alu_rr32(code, ALU_OR, R8, RAX);
        return want_carry;
      }
      if (want_carry) carry_bit(static_cast<std::uint8_t>(n - 1), true);
      emit_shift_ri32(code, SHIFT_ROR, R8, amount);
      return want_carry;
  }
}

// Combines r10d with r8d, leaving any result to be stored in r10d and the host flags as the last
// flag-setting instruction made them. The moves after a subtraction do not disturb those flags.
// MOV and MVN need an extra test when S is set, because neither `mov` nor `not` sets flags.
void emit_operation(CodeBuffer& code, std::uint32_t op, bool s) {
  switch (op) {
    case AND:
      emit_alu_rr32(code, ALU_AND, R10, R8);
      break;
    case EOR:
    case TEQ:
      emit_alu_rr32(code, ALU_XOR, R10, R8);
      break;
    case SUB:
      emit_alu_rr32(code, ALU_SUB, R10, R8);
      break;
    case RSB:
      emit_mov_rr32(code, R11, R8);
      emit_alu_rr32(code, ALU_SUB, R11, R10);
      emit_mov_rr32(code, R10, R11);
      break;
    case ADD:
      emit_alu_rr32(code, ALU_ADD, R10, R8);
      break;
    case ADC:
      emit_bt_ri32(code, R15, CARRY_BIT);
      emit_alu_rr32(code, ALU_ADC, R10, R8);
      break;
    case SBC:
      // ARM subtracts one more when C is clear, x86 when its carry is set, so the carry is
      // inverted: 5 - 3 gives 2 with C set and 1 with C clear.
      emit_bt_ri32(code, R15, CARRY_BIT);
      emit_cmc(code);
      emit_alu_rr32(code, ALU_SBB, R10, R8);
      break;
    case RSC:
      emit_mov_rr32(code, R11, R8);
      emit_bt_ri32(code, R15, CARRY_BIT);
      emit_cmc(code);
      emit_alu_rr32(code, ALU_SBB, R11, R10);
      emit_mov_rr32(code, R10, R11);
      break;
    case TST:
      emit_test_rr32(code, R10, R8);
      break;
    case CMP:
      emit_alu_rr32(code, ALU_CMP, R10, R8);
      break;
    case CMN:
      emit_mov_rr32(code, R11, R10);
      emit_alu_rr32(code, ALU_ADD, R11, R8);
      break;
    case ORR:
      emit_alu_rr32(code, ALU_OR, R10, R8);
      break;
    case MOV:
      emit_mov_rr32(code, R10, R8);
      if (s) emit_test_rr32(code, R10, R10);
      break;
    case BIC:
      emit_not_r32(code, R8);
      emit_alu_rr32(code, ALU_AND, R10, R8);
      break;
    default:
      emit_mov_rr32(code, R10, R8);
      emit_not_r32(code, R10);
      if (s) emit_test_rr32(code, R10, R10);
      break;
  }
}

}  // namespace

// A read of r15 becomes the constant `pc`, as the frame's copy need not be current within compiled
// code. The caller picks the value because it depends on the instruction form.
void emit_load_guest_register(TranslatorState& state, Reg dst, std::uint32_t reg,
                              std::uint32_t pc) {
  if (reg == 15) {
    emit_mov_ri32(state.code, dst, pc);
  } else {
    emit_load32(state.code, dst, RBX, guest_register(reg));
  }
}

// Returns false when the instruction wrote r15 and its jump has been emitted, true when
// translation goes on behind it. The interpreted exception return also gives true, since its exit
// test can fall through.
bool translate_arm_data_processing(TranslatorState& state, std::uint32_t address,
                                   std::uint32_t word) {
  if (uses_held_registers(word)) {
    translate_held_data_processing(state, word);
    return true;
  }
  // The forms below work in r8d to r11d.
  forget_held_registers(state);
  CodeBuffer& code = state.code;
  const std::uint32_t op = (word >> 21) & 0xF;
  const bool s = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  const bool immediate = (word & (1u << 25)) != 0;
  const bool by_register = !immediate && (word & (1u << 4)) != 0;
  if (s && rd == 15 && !is_compare(op)) {
    // An exception return.
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  const bool want_carry = s && is_logical(op);
  // r15 reads as two instructions ahead, or three when the shift amount is in a register: at
  // 0x8000 that is 0x8008 or 0x800C.
  const std::uint32_t pc = address + (by_register ? 12 : 8);

  bool has_carry = false;
  if (immediate) {
    const std::uint32_t rotation = ((word >> 8) & 0xF) * 2;
    const std::uint32_t value = std::rotr(word & 0xFF, static_cast<int>(rotation));
    emit_mov_ri32(code, R8, value);
    // Without a rotation the shifter has no carry-out. Otherwise it is bit 31 of the value: the
    // field 0x4FF rotates 0xFF by 8 to 0xFF000000, with carry 1.
    if (want_carry && rotation != 0) {
      emit_mov_ri32(code, R9, value >> 31);
      has_carry = true;
    }
  } else if (!by_register) {
    emit_load_guest_register(state, R8, word & 0xF, pc);
    has_carry = emit_immediate_shift(code, word, want_carry);
  } else {
    static constexpr Stub SHIFT_STUBS[] = {Stub::LslByRegister, Stub::LsrByRegister,
                                           Stub::AsrByRegister, Stub::RorByRegister};
    // The stub takes the value in eax and the amount in ecx, and gives the result in eax and the
    // carry in edx.
    emit_load_guest_register(state, RAX, word & 0xF, pc);
    emit_load_guest_register(state, RCX, (word >> 8) & 0xF, pc);
    emit_stub_call(state, SHIFT_STUBS[(word >> 5) & 3]);
    emit_mov_rr32(code, R8, RAX);
    if (want_carry) {
      emit_mov_rr32(code, R9, RDX);
      has_carry = true;
    }
  }

  // Loaded after the shift, so r10d need not survive a stub call.
  if (op != MOV && op != MVN) emit_load_guest_register(state, R10, rn, pc);
  emit_operation(code, op, s);
  if (s) {
    if (is_logical(op)) {
      emit_flags_nz(state, has_carry, R9);
    } else {
      emit_flags_nzcv(state, is_subtraction(op));
    }
  }
  // Compares have no destination, so their rd field is ignored, even when it is 15.
  if (is_compare(op)) return true;
  if (rd != 15) {
    emit_store32(code, RBX, guest_register(rd), R10);
    return true;
  }
  // An ARM address: no interworking.
  emit_alu_ri32(code, ALU_AND, R10, 0xFFFFFFFC);
  // Must precede either jump: the caller's return check and the dispatch stub both work from r15.
  emit_store32(code, RBX, GUEST_PC, R10);
  // Matches only MOV from an unshifted r14, taken as a function return. The caller's return check
  // still compares r15, so a changed r14 goes to the dispatch from there.
  if (!immediate && op == MOV && (word & 0xFFF) == 0x00E) {
    emit_return_jump(state);
  } else {
    emit_computed_jump(state, R10);
  }
  return false;
}

}  // namespace velmor::aot::compiler_x64

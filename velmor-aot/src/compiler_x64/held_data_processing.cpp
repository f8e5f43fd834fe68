/*
 * Translates one ARM data-processing instruction into x86 code that works directly on the host
 * registers holding guest registers. The second operand is prepared first, as an immediate, in edx
 * or in Rm's own holder; the operation then runs in Rd's holder, ecx or edx, and the flags and the
 * result are stored last. The guest flags live in r15, while eax, ecx and edx are scratch. Host
 * flags carry information from one emitted instruction to the next, so the order of emission
 * matters throughout. Callers should ask uses_held_registers first, because the translation itself
 * does not check for r15 operands.
 */
#include "velmor-aot/src/compiler_x64/held_data_processing.hpp"

#include <bit>

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// The values are bits 24 to 21 of the instruction, so the field is cast straight to this type; all
// 16 patterns have a name.
enum class HeldOp : std::uint32_t {
  And = 0,
  Eor = 1,
  Sub = 2,
  Rsb = 3,
  Add = 4,
  Adc = 5,
  Sbc = 6,
  Rsc = 7,
  Tst = 8,
  Teq = 9,
  Cmp = 10,
  Cmn = 11,
  Orr = 12,
  Mov = 13,
  Bic = 14,
  Mvn = 15,
};

bool logical_op(HeldOp op) {
  switch (op) {
    case HeldOp::And:
    case HeldOp::Eor:
    case HeldOp::Tst:
    case HeldOp::Teq:
    case HeldOp::Orr:
    case HeldOp::Mov:
    case HeldOp::Bic:
    case HeldOp::Mvn:
      return true;
    default:
      return false;
  }
}

// Subtractions are told apart because the carry has opposite senses: 5 - 3 leaves the x86 carry
// clear, as there is no borrow, but sets ARM's C.
bool subtracting_op(HeldOp op) {
  return op == HeldOp::Sub || op == HeldOp::Rsb || op == HeldOp::Sbc || op == HeldOp::Rsc ||
         op == HeldOp::Cmp;
}

// The second operand: an immediate, or a host register that is edx (free to change) or the
// holder of Rm (not to be changed).
struct HeldOperand {
  bool immediate = false;
  std::uint32_t value = 0;
  Reg reg = RDX;
};

constexpr std::uint8_t SHIFT_RCR = 3;

// C = bit 0 of `carry` (eax or edx, which it changes).
void emit_carry_from(CodeBuffer& code, Reg carry) {
  if (FLAG_BIT_C != 0) emit_shift_ri32(code, SHIFT_SHL, carry, FLAG_BIT_C);
  emit_alu_ri32(code, ALU_AND, R15, ~FLAG_MASK_C);
  emit_alu_rr32(code, ALU_OR, R15, carry);
}

// C = the host carry flag (changes eax).
void emit_carry_from_host(CodeBuffer& code) {
  emit_setcc(code, CC_B, RAX);
  emit_movzx_r8(code, RAX, RAX);
  emit_carry_from(code, RAX);
}

// With `carry`, the shifter's carry-out becomes C (a logical form that sets the flags).
HeldOperand held_second_operand(TranslatorState& state, std::uint32_t word, bool carry) {
  CodeBuffer& code = state.code;
  if ((word & (1u << 25)) != 0) {
    const auto rotation = static_cast<int>(((word >> 8) & 0xF) * 2);
    const std::uint32_t value = std::rotr(word & 0xFF, rotation);
    // The carry-out is the top bit of the rotated constant, known at translation time: 0xFF
    // rotated right by 8 is 0xFF000000, so C is set. Without rotation C keeps its old value.
    if (carry && rotation != 0) {
      if ((value >> 31) != 0) {
        emit_alu_ri32(code, ALU_OR, R15, FLAG_MASK_C);
      } else {
        emit_alu_ri32(code, ALU_AND, R15, ~FLAG_MASK_C);
      }
    }
    return {true, value, RDX};
  }
  const std::uint32_t rm = word & 0xF;
  const std::uint32_t type = (word >> 5) & 3;
  if ((word & (1u << 4)) != 0) {
    static constexpr Stub BY_REGISTER[] = {Stub::LslByRegister, Stub::LsrByRegister,
                                           Stub::AsrByRegister, Stub::RorByRegister};
    load_held_register(state, RAX, rm);
    load_held_register(state, RCX, (word >> 8) & 0xF);
    emit_stub_call(state, BY_REGISTER[type]);
    // The stub leaves the result in eax and the carry in edx, so the carry must be used before edx
    // is overwritten.
    if (carry) emit_carry_from(code, RDX);
    emit_mov_rr32(code, RDX, RAX);
    return {};
  }
  const std::uint32_t n = (word >> 7) & 31;
  // LSL #0 is the plain register: no shift, no change to C, and usually no copy, so the result may
  // be Rm's holder itself.
  if (n == 0 && type == 0) return {false, 0, held_register(state, rm, RDX)};
  load_held_register(state, RDX, rm);
  const auto amount = static_cast<std::uint8_t>(n);
  switch (type) {
    case 0:
      emit_shift_ri32(code, SHIFT_SHL, RDX, amount);
      break;
    case 1:
      if (n == 0) {
        // LSR #32: C is bit 31.
        if (carry) emit_bt_ri32(code, RDX, 31);
        // This has to leave the host carry from the bit test intact for emit_carry_from_host;
        // clearing edx with an xor would lose it.
        emit_mov_ri32(code, RDX, 0);
      } else {
        emit_shift_ri32(code, SHIFT_SHR, RDX, amount);
      }
      break;
    case 2:
      // x86 masks a 32-bit shift count to five bits, so 32 can't be expressed; a shift by 31 gives
      // the same result, all copies of the sign bit.
      emit_shift_ri32(code, SHIFT_SAR, RDX, n == 0 ? 31 : amount);
      // ASR #32: C is bit 31, now every bit.
      if (carry && n == 0) emit_bt_ri32(code, RDX, 0);
      break;
    default:
      if (n != 0) {
        emit_shift_ri32(code, SHIFT_ROR, RDX, amount);
        break;
      }
      // RRX: the old C enters bit 31, bit 0 leaves into the host carry.
      emit_bt_ri32(code, R15, FLAG_BIT_C);
      emit_shift_ri32(code, SHIFT_RCR, RDX, 1);
      break;
  }
  // Every path here leaves the bit shifted out in the host carry. For LSL #4 of 0x10000001, edx
  // becomes 0x10 and bit 28, a 1, goes to C.
  if (carry) emit_carry_from_host(code);
  return {};
}

void emit_alu_operand(CodeBuffer& code, std::uint8_t op, Reg dst, const HeldOperand& b) {
  if (b.immediate) {
    emit_alu_ri32(code, op, dst, b.value);
  } else {
    emit_alu_rr32(code, op, dst, b.reg);
  }
}

// b in edx, to be changed there.
void move_to_scratch(CodeBuffer& code, HeldOperand& b) {
  if (b.immediate) {
    emit_mov_ri32(code, RDX, b.value);
  } else if (b.reg != RDX) {
    emit_mov_rr32(code, RDX, b.reg);
  }
  b = {};
}

// Where the result of Rn op b is made: Rd's holder unless that would lose b before it is read.
Reg result_register(std::uint32_t rd, Reg a, const HeldOperand& b) {
  // For Rd = Rn - Rd, copying Rn into Rd's holder would destroy b, so the result is made in ecx.
  // When Rd is also Rn no copy is needed and the holder can be changed in place.
  if (!has_host_holder(rd)) return RCX;
  const Reg holder = host_holder(rd);
  if (holder == a || b.immediate || holder != b.reg) return holder;
  return RCX;
}

// Emit this directly before the adc or sbb, with at most flag-preserving moves between. With C
// clear, SBC of 10 and 3 must give 6: the complemented carry is 1, and sbb subtracts it as the
// borrow.
void emit_carry_in(CodeBuffer& code, HeldOp op) {
  if (op != HeldOp::Adc && op != HeldOp::Sbc && op != HeldOp::Rsc) return;
  emit_bt_ri32(code, R15, FLAG_BIT_C);
  // x86 subtracts the borrow, ARM adds the carry.
  if (op != HeldOp::Adc) emit_cmc(code);
}

constexpr std::uint8_t held_alu(HeldOp op) {
  switch (op) {
    case HeldOp::And:
    case HeldOp::Bic:
      return ALU_AND;
    case HeldOp::Eor:
    case HeldOp::Teq:
      return ALU_XOR;
    case HeldOp::Sub:
    case HeldOp::Rsb:
      return ALU_SUB;
    case HeldOp::Adc:
      return ALU_ADC;
    case HeldOp::Sbc:
    case HeldOp::Rsc:
      return ALU_SBB;
    case HeldOp::Cmp:
      return ALU_CMP;
    case HeldOp::Orr:
      return ALU_OR;
    default:
      return ALU_ADD;
  }
}

}  // namespace

// Accepts only words whose register operands avoid r15. The Rd field is tested even for compares,
// which write no result; Rn is ignored for Mov and Mvn, and Rs counts only when the shift amount
// comes from a register.
bool uses_held_registers(std::uint32_t word) {
  const auto op = static_cast<HeldOp>((word >> 21) & 0xF);
  if (((word >> 12) & 0xF) == 15) return false;
  if (op != HeldOp::Mov && op != HeldOp::Mvn && ((word >> 16) & 0xF) == 15) return false;
  if ((word & (1u << 25)) != 0) return true;
  if ((word & 0xF) == 15) return false;
  return (word & (1u << 4)) == 0 || ((word >> 8) & 0xF) != 15;
}

void translate_held_data_processing(TranslatorState& state, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const auto op = static_cast<HeldOp>((word >> 21) & 0xF);
  const bool s = (word & (1u << 20)) != 0;
  const std::uint32_t rn = (word >> 16) & 0xF;
  const std::uint32_t rd = (word >> 12) & 0xF;
  // The shifter's carry matters only to a logical operation that sets flags, and bit 1 of
  // dead_flags suppresses the work. Arithmetic takes its carry from the operation itself.
  HeldOperand b =
      held_second_operand(state, word, s && logical_op(op) && (state.dead_flags & 2) == 0);
  // Bic is an AND with the complement, so 0xF0 becomes 0xFFFFFF0F. A register operand moves to edx
  // first, because inverting it in place would corrupt Rm.
  if (op == HeldOp::Bic) {
    if (b.immediate) {
      b.value = ~b.value;
    } else {
      move_to_scratch(code, b);
      emit_not_r32(code, RDX);
    }
  }

  Reg result = RCX;
  bool writes = true;
  switch (op) {
    case HeldOp::Mov:
    case HeldOp::Mvn:
      result = has_host_holder(rd) ? host_holder(rd) : RCX;
      if (b.immediate) {
        emit_mov_ri32(code, result, op == HeldOp::Mvn ? ~b.value : b.value);
      } else {
        if (b.reg != result) emit_mov_rr32(code, result, b.reg);
        if (op == HeldOp::Mvn) emit_not_r32(code, result);
      }
      // Neither mov nor not changes the x86 flags, so a test is needed to produce N and Z.
      if (s) emit_test_rr32(code, result, result);
      break;
    case HeldOp::Rsb:
    case HeldOp::Rsc: {
      // x86 subtracts from its destination, so b has to be there: with Rn = 5 and b = 0, edx ends
      // as 0xFFFFFFFB.
      move_to_scratch(code, b);
      const Reg a = held_register(state, rn, RCX);
      emit_carry_in(code, op);
      emit_alu_rr32(code, held_alu(op), RDX, a);
      result = RDX;
      break;
    }
    case HeldOp::Tst:
    // cmp and test write no register, so Rn's holder can be used directly.
    case HeldOp::Cmp: {
      const Reg a = held_register(state, rn, RCX);
      if (op == HeldOp::Cmp) {
        emit_alu_operand(code, ALU_CMP, a, b);
      } else if (b.immediate) {
        emit_test_ri32(code, a, b.value);
      } else {
        emit_test_rr32(code, a, b.reg);
      }
      writes = false;
      break;
    }
    case HeldOp::Teq:
    case HeldOp::Cmn: {
      const Reg a = held_register(state, rn, RCX);
      // xor and add overwrite their destination; the copy in ecx protects Rn's holder and is then
      // discarded.
      if (a != RCX) emit_mov_rr32(code, RCX, a);
      emit_alu_operand(code, held_alu(op), RCX, b);
      writes = false;
      break;
    }
    default: {
      const Reg a = held_register(state, rn, RCX);
      result = result_register(rd, a, b);
      if (result != a) emit_mov_rr32(code, result, a);
      emit_carry_in(code, op);
      emit_alu_operand(code, held_alu(op), result, b);
      break;
    }
  }
  // The flags are taken before the result is stored, while the host flags still belong to the
  // operation. The result is never in eax, which leaves eax free as scratch here.
  if (s) {
    if (logical_op(op)) {
      emit_flags_nz(state, false, RAX);
    } else {
      emit_flags_nzcv(state, subtracting_op(op));
    }
  }
  if (writes) store_held_register(state, rd, result);
}

}  // namespace velmor::aot::compiler_x64

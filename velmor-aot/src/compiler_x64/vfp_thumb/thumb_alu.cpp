// The Thumb data-processing groups as inline x86-64 on the registers that hold r0 to r5 and on
// the guest register slots.
#include "velmor-aot/src/compiler_x64/vfp_thumb/thumb_alu.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// The result in eax to Rd, then N and Z from it.
void store_and_test(TranslatorState& state, std::uint32_t rd) {
  store_held_register(state, rd, RAX);
  emit_test_rr32(state.code, RAX, RAX);
}

void emit_shift_by_immediate(CodeBuffer& code, std::uint32_t kind, std::uint8_t n) {
  if (kind == 0) {
    // LSL: the carry is bit 32 - n.
    emit_mov_rr32(code, RDX, RAX);
    emit_shift_ri32(code, SHIFT_SHR, RDX, static_cast<std::uint8_t>(32 - n));
    emit_alu_ri32(code, ALU_AND, RDX, 1);
    emit_shift_ri32(code, SHIFT_SHL, RAX, n);
    return;
  }
  emit_mov_rr32(code, RDX, RAX);
  if (n == 0) {
    // A shift by 32: the carry is bit 31.
    emit_shift_ri32(code, SHIFT_SHR, RDX, 31);
    if (kind == 1) {
      emit_mov_ri32(code, RAX, 0);
    } else {
      emit_shift_ri32(code, SHIFT_SAR, RAX, 31);
    }
    return;
  }
  emit_shift_ri32(code, SHIFT_SHR, RDX, static_cast<std::uint8_t>(n - 1));
  emit_alu_ri32(code, ALU_AND, RDX, 1);
  emit_shift_ri32(code, kind == 1 ? SHIFT_SHR : SHIFT_SAR, RAX, n);
}

constexpr Stub THUMB_SHIFT_STUBS[] = {Stub::LslByRegister, Stub::LsrByRegister, Stub::AsrByRegister,
                                      Stub::RorByRegister};

}  // namespace

void translate_thumb_shift_add(TranslatorState& state, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = half & 7;
  const std::uint32_t rs = (half >> 3) & 7;
  const std::uint32_t kind = (half >> 11) & 3;
  if (kind == 3) {
    const bool subtract = (half & (1u << 9)) != 0;
    const std::uint8_t op = subtract ? ALU_SUB : ALU_ADD;
    const std::uint32_t field = (half >> 6) & 7;
    if ((half & (1u << 10)) != 0) {
      load_held_register(state, RAX, rs);
      emit_alu_ri32(code, op, RAX, field);
    } else {
      const Reg rn = held_register(state, rs, RAX);
      const Reg rm = held_register(state, field, RCX);
      if (rn != RAX) emit_mov_rr32(code, RAX, rn);
      emit_alu_rr32(code, op, RAX, rm);
    }
    store_held_register(state, rd, RAX);
    emit_flags_nzcv(state, subtract);
    return;
  }
  load_held_register(state, RAX, rs);
  const auto n = static_cast<std::uint8_t>((half >> 6) & 31);
  const bool keeps_carry = kind == 0 && n == 0;
  if (!keeps_carry) emit_shift_by_immediate(code, kind, n);
  store_and_test(state, rd);
  emit_flags_nz(state, !keeps_carry, RDX);
}

void translate_thumb_immediate(TranslatorState& state, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = (half >> 8) & 7;
  const std::uint32_t imm8 = half & 0xFF;
  switch ((half >> 11) & 3) {
    case 0:  // MOV
      emit_mov_ri32(code, RAX, imm8);
      store_and_test(state, rd);
      emit_flags_nz(state, false, RDX);
      return;
    case 1:  // CMP
      emit_alu_ri32(code, ALU_CMP, held_register(state, rd, RAX), imm8);
      emit_flags_nzcv(state, true);
      return;
    default: {  // ADD, SUB, in the register that holds Rd
      const bool subtract = (half & (1u << 11)) != 0;
      const Reg value = held_register(state, rd, RAX);
      emit_alu_ri32(code, subtract ? ALU_SUB : ALU_ADD, value, imm8);
      store_held_register(state, rd, value);
      emit_flags_nzcv(state, subtract);
      return;
    }
  }
}

void translate_thumb_register_op(TranslatorState& state, std::uint16_t half) {
  CodeBuffer& code = state.code;
  const std::uint32_t rd = half & 7;
  const std::uint32_t rs = (half >> 3) & 7;
  const std::uint32_t op = (half >> 6) & 0xF;
  if (op == 9 || op == 15) {
    // NEG and MVN read Rs alone.
    load_held_register(state, RAX, rs);
    if (op == 9) {
      emit_neg_r32(code, RAX);
      store_held_register(state, rd, RAX);
      emit_flags_nzcv(state, true);
    } else {
      emit_not_r32(code, RAX);
      store_and_test(state, rd);
      emit_flags_nz(state, false, RDX);
    }
    return;
  }
  if (op == 2 || op == 3 || op == 4 || op == 7) {
    // Shifts by a register: the stub takes eax and ecx.
    load_held_register(state, RAX, rd);
    load_held_register(state, RCX, rs);
    emit_stub_call(state, THUMB_SHIFT_STUBS[op == 7 ? 3 : op - 2]);
    store_and_test(state, rd);
    emit_flags_nz(state, true, RDX);
    return;
  }
  // The rest works in the register that holds Rd; Rs is read where it is held.
  const Reg value = held_register(state, rd, RAX);
  Reg operand = held_register(state, rs, RCX);
  switch (op) {
    case 0:
    case 1:
    case 12:
    case 14:
      // AND, EOR, ORR, and BIC as an AND with the inverted operand.
      if (op == 14) {
        emit_mov_rr32(code, RCX, operand);
        emit_not_r32(code, RCX);
        operand = RCX;
      }
      emit_alu_rr32(code, op == 1 ? ALU_XOR : op == 12 ? ALU_OR : ALU_AND, value, operand);
      store_held_register(state, rd, value);
      emit_flags_nz(state, false, RDX);
      return;
    case 5:  // ADC
      emit_bt_ri32(code, R15, FLAG_BIT_C);
      emit_alu_rr32(code, ALU_ADC, value, operand);
      store_held_register(state, rd, value);
      emit_flags_nzcv(state, false);
      return;
    case 6:  // SBC: the x86 borrow is the inverted carry
      emit_bt_ri32(code, R15, FLAG_BIT_C);
      emit_cmc(code);
      emit_alu_rr32(code, ALU_SBB, value, operand);
      store_held_register(state, rd, value);
      emit_flags_nzcv(state, true);
      return;
    case 8:  // TST
      emit_test_rr32(code, value, operand);
      emit_flags_nz(state, false, RDX);
      return;
    case 10:  // CMP
      emit_alu_rr32(code, ALU_CMP, value, operand);
      emit_flags_nzcv(state, true);
      return;
    case 11:  // CMN: Rd stays
      emit_mov_rr32(code, RAX, value);
      emit_alu_rr32(code, ALU_ADD, RAX, operand);
      emit_flags_nzcv(state, false);
      return;
    default:  // 13, MUL: C and V stay
      emit_imul_rr32(code, value, operand);
      store_held_register(state, rd, value);
      emit_test_rr32(code, value, value);
      emit_flags_nz(state, false, RDX);
      return;
  }
}

}  // namespace velmor::aot::compiler_x64

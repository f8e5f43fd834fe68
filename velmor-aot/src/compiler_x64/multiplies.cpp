#include "velmor-aot/src/compiler_x64/multiplies.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/saturation.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Fields of both families: the destination (or RdHi), the accumulator (or RdLo), Rs and Rm.
struct MultiplyFields {
  std::uint32_t rd;
  std::uint32_t ra;
  std::uint32_t rs;
  std::uint32_t rm;
};

MultiplyFields fields_of(std::uint32_t word) {
  return {(word >> 16) & 0xF, (word >> 12) & 0xF, (word >> 8) & 0xF, word & 0xF};
}

// rcx = RdHi:RdLo (changes rdx).
void emit_load_pair(TranslatorState& state, const MultiplyFields& f, std::uint32_t pc) {
  CodeBuffer& code = state.code;
  emit_load_guest_register(state, RCX, f.ra, pc);
  emit_load_guest_register(state, RDX, f.rd, pc);
  emit_shift_ri64(code, SHIFT_SHL, RDX, 32);
  emit_alu_rr64(code, ALU_OR, RCX, RDX);
}

// The top (sar 16) or the bottom (movsx) half of `reg`, sign-extended into 32 bits.
void emit_half(CodeBuffer& code, Reg reg, bool top) {
  if (top) {
    emit_shift_ri32(code, SHIFT_SAR, reg, 16);
  } else {
    emit_movsx_r16(code, reg, reg);
  }
}

enum MultiplyOpcode : std::uint32_t {
  MUL = 0,
  MLA = 1,
  UMAAL = 2,
  UMULL = 4,
  UMLAL = 5,
  SMULL = 6,
  SMLAL = 7,
};

}  // namespace

bool translate_arm_multiply(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t op = (word >> 21) & 7;
  const bool s = (word & (1u << 20)) != 0;
  const MultiplyFields f = fields_of(word);
  const std::uint32_t pc = address + 8;
  const bool long_form = op >= UMAAL;
  if (op == 3 || f.rd == 15 || (long_form && f.ra == 15)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  if (!long_form) {
    emit_load_guest_register(state, R10, f.rm, pc);
    emit_load_guest_register(state, RCX, f.rs, pc);
    emit_imul_rr32(code, R10, RCX);
    if (op == MLA) {
      emit_load_guest_register(state, RCX, f.ra, pc);
      emit_alu_rr32(code, ALU_ADD, R10, RCX);
    }
    if (s) {
      emit_test_rr32(code, R10, R10);
      emit_flags_nz(state, false, R10);
    }
    emit_store32(code, RBX, guest_register(f.rd), R10);
    return true;
  }

  // The 32-bit loads zero-extend, so the unsigned product needs no extension.
  emit_load_guest_register(state, RAX, f.rm, pc);
  emit_load_guest_register(state, RCX, f.rs, pc);
  if (op >= SMULL) {
    emit_movsxd(code, RAX, RAX);
    emit_movsxd(code, RCX, RCX);
  }
  emit_imul_rr64(code, RAX, RCX);
  if (op == UMLAL || op == SMLAL) {
    emit_load_pair(state, f, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  } else if (op == UMAAL) {
    emit_load_guest_register(state, RCX, f.ra, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
    emit_load_guest_register(state, RCX, f.rd, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  }
  // RdLo first: when both name one register the high word stays.
  emit_store32(code, RBX, guest_register(f.ra), RAX);
  emit_mov_rr64(code, R10, RAX);
  emit_shift_ri64(code, SHIFT_SHR, RAX, 32);
  emit_store32(code, RBX, guest_register(f.rd), RAX);
  if (s && op != UMAAL) {
    emit_test_rr64(code, R10, R10);
    emit_flags_nz(state, false, R10);
  }
  return true;
}

bool translate_arm_halfword_multiply(TranslatorState& state, std::uint32_t address,
                                     std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t op = (word >> 21) & 3;
  const bool x = (word & (1u << 5)) != 0;
  const bool y = (word & (1u << 6)) != 0;
  const MultiplyFields f = fields_of(word);
  const std::uint32_t pc = address + 8;
  if (f.rd == 15 || (op == 2 && f.ra == 15)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  emit_load_guest_register(state, RAX, f.rm, pc);
  emit_load_guest_register(state, RCX, f.rs, pc);
  if (op == 3) {
    // SMULxy: a 32-bit product.
    emit_half(code, RAX, x);
    emit_half(code, RCX, y);
    emit_imul_rr32(code, RAX, RCX);
    emit_store32(code, RBX, guest_register(f.rd), RAX);
    return true;
  }
  if (op == 1) {
    // SMLAWy and SMULWy: all of Rm times a half of Rs, bits 47-16 of the product.
    emit_movsxd(code, RAX, RAX);
    emit_half(code, RCX, y);
    emit_movsxd(code, RCX, RCX);
    emit_imul_rr64(code, RAX, RCX);
    emit_shift_ri64(code, SHIFT_SAR, RAX, 16);
    if (x) {
      emit_store32(code, RBX, guest_register(f.rd), RAX);
      return true;
    }
  } else {
    emit_half(code, RAX, x);
    emit_movsxd(code, RAX, RAX);
    emit_half(code, RCX, y);
    emit_movsxd(code, RCX, RCX);
    emit_imul_rr64(code, RAX, RCX);
  }
  if (op == 2) {
    // SMLALxy: a 64-bit accumulation without Q.
    emit_load_pair(state, f, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
    emit_store32(code, RBX, guest_register(f.ra), RAX);
    emit_shift_ri64(code, SHIFT_SHR, RAX, 32);
    emit_store32(code, RBX, guest_register(f.rd), RAX);
    return true;
  }
  emit_load_guest_register(state, RCX, f.ra, pc);
  emit_movsxd(code, RCX, RCX);
  emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  emit_accumulate_check(state, R10, RAX);
  emit_store32(code, RBX, guest_register(f.rd), R10);
  return true;
}

}  // namespace velmor::aot::compiler_x64

/*
 * Emits x64 code for the ARM multiplies, the 32- and 64-bit family as well as the signed halfword
 * one. A translator splits the word into register fields, leaves r15 destinations and the unnamed
 * opcode to the interpreter, then loads the operands into scratch registers, multiplies,
 * accumulates and stores. The tests that choose the interpreter also answer
 * multiply_keeps_holders, so the two must stay in step. Accumulators are read before a destination
 * is written, so one register may serve as both.
 */
#include "velmor-aot/src/compiler_x64/multiplies.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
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

// The destination sits in bits 19-16, above the accumulator: 0xE0030291 gives rd 3, ra 0, rs 2, rm
// 1.
MultiplyFields fields_of(std::uint32_t word) {
  return {(word >> 16) & 0xF, (word >> 12) & 0xF, (word >> 8) & 0xF, word & 0xF};
}

// dst = r `reg`, read where it is held; r15 as `pc`.
void load_multiply_operand(TranslatorState& state, Reg dst, std::uint32_t reg, std::uint32_t pc) {
  if (reg == 15) {
    emit_mov_ri32(state.code, dst, pc);
  } else {
    load_held_register(state, dst, reg);
  }
}

// rcx = RdHi:RdLo (changes rdx).
void emit_load_pair(TranslatorState& state, const MultiplyFields& f, std::uint32_t pc) {
  CodeBuffer& code = state.code;
  load_multiply_operand(state, RCX, f.ra, pc);
  load_multiply_operand(state, RDX, f.rd, pc);
  // Both words arrive zero-extended, so the OR joins them without disturbing either; rax keeps the
  // product meanwhile.
  emit_shift_ri64(code, SHIFT_SHL, RDX, 32);
  emit_alu_rr64(code, ALU_OR, RCX, RDX);
}

// The top (sar 16) or the bottom (movsx) half of `reg`, sign-extended into 32 bits.
void emit_half(CodeBuffer& code, Reg reg, bool top) {
  // With 0xFFFE0003 the top half gives -2 and the bottom half 3.
  if (top) {
    emit_shift_ri32(code, SHIFT_SAR, reg, 16);
  } else {
    emit_movsx_r16(code, reg, reg);
  }
}

// Bits 23-21 of the word. The order matters: values below UMAAL give 32-bit results, and those
// from SMULL up are signed.
enum MultiplyOpcode : std::uint32_t {
  MUL = 0,
  MLA = 1,
  UMAAL = 2,
  UMULL = 4,
  UMLAL = 5,
  SMULL = 6,
  SMLAL = 7,
};

// From UMAAL up, ra is a destination too, so r15 is refused there; MLA merely reads it and gets
// address + 8.
bool multiply_is_interpreted(std::uint32_t word) {
  const std::uint32_t op = (word >> 21) & 7;
  const MultiplyFields f = fields_of(word);
  return op == 3 || f.rd == 15 || (op >= UMAAL && f.ra == 15);
}

bool halfword_multiply_is_interpreted(std::uint32_t word) {
  const MultiplyFields f = fields_of(word);
  return f.rd == 15 || (((word >> 21) & 3) == 2 && f.ra == 15);
}

}  // namespace

// Bits 7 and 4 are both set in the 32- and 64-bit family, while the halfword forms have bit 4
// clear.
bool multiply_keeps_holders(std::uint32_t word) {
  if ((word & 0x90) == 0x90) return !multiply_is_interpreted(word);
  return !halfword_multiply_is_interpreted(word);
}

bool translate_arm_multiply(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  CodeBuffer& code = state.code;
  const std::uint32_t op = (word >> 21) & 7;
  const bool s = (word & (1u << 20)) != 0;
  const MultiplyFields f = fields_of(word);
  const std::uint32_t pc = address + 8;
  if (multiply_is_interpreted(word)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  if (op < UMAAL) {
    // In edx: the flags need eax.
    load_multiply_operand(state, RDX, f.rm, pc);
    load_multiply_operand(state, RCX, f.rs, pc);
    // The low 32 bits of a product are the same for signed and unsigned operands.
    emit_imul_rr32(code, RDX, RCX);
    if (op == MLA) {
      load_multiply_operand(state, RCX, f.ra, pc);
      emit_alu_rr32(code, ALU_ADD, RDX, RCX);
    }
    if (s) {
      emit_test_rr32(code, RDX, RDX);
      emit_flags_nz(state, false, RDX);
    }
    store_held_register(state, f.rd, RDX);
    return true;
  }

  // The 32-bit loads zero-extend, so the unsigned product needs no extension.
  load_multiply_operand(state, RAX, f.rm, pc);
  load_multiply_operand(state, RCX, f.rs, pc);
  // Without the extension 0xFFFFFFFF times 2 would give 0x1FFFFFFFE instead of -2.
  if (op >= SMULL) {
    emit_movsxd(code, RAX, RAX);
    emit_movsxd(code, RCX, RCX);
  }
  emit_imul_rr64(code, RAX, RCX);
  if (op == UMLAL || op == SMLAL) {
    emit_load_pair(state, f, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  } else if (op == UMAAL) {
    // Two separate 32-bit addends cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 -
    // 1.
    load_multiply_operand(state, RCX, f.ra, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
    load_multiply_operand(state, RCX, f.rd, pc);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  }
  // RdLo first: when both name one register the high word stays.
  store_held_register(state, f.ra, RAX);
  // The high word is split off in a copy because the flag test below still needs all 64 bits in
  // rax.
  emit_mov_rr64(code, RDX, RAX);
  emit_shift_ri64(code, SHIFT_SHR, RDX, 32);
  store_held_register(state, f.rd, RDX);
  if (s && op != UMAAL) {
    // Z needs both words zero and N is bit 63, hence the 64-bit test.
    emit_test_rr64(code, RAX, RAX);
    emit_flags_nz(state, false, RAX);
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
  if (halfword_multiply_is_interpreted(word)) {
    emit_interpreter_fallback(state, address, word);
    return true;
  }
  // The accumulation's check works in r10 and r11.
  forget_access_holders(state);
  load_multiply_operand(state, RAX, f.rm, pc);
  load_multiply_operand(state, RCX, f.rs, pc);
  if (op == 3) {
    // SMULxy: a 32-bit product.
    emit_half(code, RAX, x);
    emit_half(code, RCX, y);
    // This cannot overflow: the largest product, -32768 squared, is 0x40000000.
    emit_imul_rr32(code, RAX, RCX);
    store_held_register(state, f.rd, RAX);
    return true;
  }
  if (op == 1) {
    // SMLAWy and SMULWy: all of Rm times a half of Rs, bits 47-16 of the product.
    emit_movsxd(code, RAX, RAX);
    emit_half(code, RCX, y);
    emit_movsxd(code, RCX, RCX);
    emit_imul_rr64(code, RAX, RCX);
    // The arithmetic shift keeps the sign for the 64-bit addition below; 0x30000 times 2 becomes
    // 6.
    emit_shift_ri64(code, SHIFT_SAR, RAX, 16);
    // Here bit 5 selects no half of Rm: set means SMULWy, which ends without accumulating.
    if (x) {
      store_held_register(state, f.rd, RAX);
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
    store_held_register(state, f.ra, RAX);
    // No flags follow, so rax can be shifted in place once its low word is stored.
    emit_shift_ri64(code, SHIFT_SHR, RAX, 32);
    store_held_register(state, f.rd, RAX);
    return true;
  }
  load_multiply_operand(state, RCX, f.ra, pc);
  // Sign-extended, the sum is exact in 64 bits, so a 32-bit overflow such as 0x7FFFFFFF + 1 is
  // still visible to the check.
  emit_movsxd(code, RCX, RCX);
  emit_alu_rr64(code, ALU_ADD, RAX, RCX);
  emit_accumulate_check(state, R10, RAX);
  store_held_register(state, f.rd, R10);
  return true;
}

}  // namespace velmor::aot::compiler_x64

/*
 * Emits the code that converts the guest flags between their r15d layout and the top four bits of
 * a status word, in both directions. N and Z travel as a pair in one 16-bit shift, while C and V
 * are moved singly through the scratch register and ORed into the target.
 */
#include "velmor-aot/src/x64/guest_flags.hpp"

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"

namespace velmor::aot::x64 {

namespace {

// dst |= ((from >> from_bit) & 1) << to_bit through `scratch`.
void emit_move_bit(CodeBuffer& code, Reg dst, Reg from, std::uint8_t from_bit, std::uint8_t to_bit,
                   Reg scratch) {
  emit_mov_rr32(code, scratch, from);
  if (from_bit != 0) emit_shift_ri32(code, SHIFT_SHR, scratch, from_bit);
  // Drops the neighbouring bits, so the OR below adds one bit at most; it can only set it, so the
  // target bit must be clear beforehand.
  emit_alu_ri32(code, ALU_AND, scratch, 1);
  if (to_bit != 0) emit_shift_ri32(code, SHIFT_SHL, scratch, to_bit);
  emit_alu_rr32(code, ALU_OR, dst, scratch);
}

}  // namespace

// The two registers must differ from each other and from r15, which is read again after both are
// written.
void emit_flags_to_psr(CodeBuffer& code, Reg dst, Reg scratch) {
  // N and Z keep their order 16 bits up; C and V move alone.
  emit_mov_rr32(code, dst, R15);
  // For r15d = 0x4100 (Z and C) this leaves 0x4000, the shift gives 0x40000000, and C adds
  // 0x20000000.
  emit_alu_ri32(code, ALU_AND, dst, FLAG_MASK_N | FLAG_MASK_Z);
  emit_shift_ri32(code, SHIFT_SHL, dst, 16);
  emit_move_bit(code, dst, R15, FLAG_BIT_C, 29, scratch);
  emit_move_bit(code, dst, R15, FLAG_BIT_V, 28, scratch);
}

void emit_flags_from_psr(CodeBuffer& code, Reg src, Reg scratch) {
  emit_mov_rr32(code, R15, src);
  emit_shift_ri32(code, SHIFT_SHR, R15, 16);
  // Removes C and V, which the shift brought along: 0x60000000 becomes 0x6000, then 0x4000, and C
  // returns as 0x100.
  emit_alu_ri32(code, ALU_AND, R15, FLAG_MASK_N | FLAG_MASK_Z);
  emit_move_bit(code, R15, src, 29, FLAG_BIT_C, scratch);
  emit_move_bit(code, R15, src, 28, FLAG_BIT_V, scratch);
}

}  // namespace velmor::aot::x64

/*
 * Emits the x86 code that moves host flags into the guest flags in r15d, and the code that splits
 * an interworking address into `thumb` and the guest PC. Guest flags keep the bit layout lahf and
 * seto leave in eax, so masks are enough to merge them. The two flag emitters must come directly
 * after the operation they describe and overwrite eax.
 */
#include "velmor-aot/src/compiler_x64/flag_emitters.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

void emit_flags_nzcv(TranslatorState& state, bool subtract) {
  if (state.dead_flags == 0xF) return;
  CodeBuffer& code = state.code;
  // lahf and seto read the host flags before anything changes them; ARM's C of a subtraction
  // is the inverted borrow.
  if (subtract) emit_cmc(code);
  emit_lahf(code);
  emit_setcc(code, CC_O, RAX);
  emit_alu_ri32(code, ALU_AND, RAX, FLAG_MASK_ALL);
  emit_mov_rr32(code, R15, RAX);
}

// `carry` must not be eax, which lahf overwrites before the carry is read.
void emit_flags_nz(TranslatorState& state, bool with_carry, Reg carry) {
  // Code is left out only if every flag written is dead: with carry, dead flags of 0xC still leave
  // C to make.
  const std::uint8_t written = with_carry ? 0xE : 0xC;
  if ((state.dead_flags & written) == written) return;
  CodeBuffer& code = state.code;
  emit_lahf(code);
  emit_alu_ri32(code, ALU_AND, RAX, FLAG_MASK_N | FLAG_MASK_Z);
  emit_alu_ri32(code, ALU_AND, R15, with_carry ? FLAG_MASK_V : FLAG_MASK_C | FLAG_MASK_V);
  emit_alu_rr32(code, ALU_OR, R15, RAX);
  if (!with_carry) return;
  emit_mov_rr32(code, RAX, carry);
  emit_alu_ri32(code, ALU_AND, RAX, 1);
  emit_shift_ri32(code, SHIFT_SHL, RAX, FLAG_BIT_C);
  emit_alu_rr32(code, ALU_OR, R15, RAX);
}

void emit_interworking_write(TranslatorState& state, Reg value) {
  CodeBuffer& code = state.code;
  // The scratch registers avoid `value`, so the first copy can't destroy it before the second.
  Reg thumb_bit = RAX;
  Reg target = RCX;
  if (value == RAX) {
    thumb_bit = RDX;
  } else if (value == RCX) {
    target = RSI;
  }
  emit_mov_rr32(code, thumb_bit, value);
  emit_mov_rr32(code, target, value);
  emit_alu_ri32(code, ALU_AND, thumb_bit, 1);
  emit_store8(code, RBX, THUMB, thumb_bit);
  // Bit 0 becomes the alignment mask: 1 gives 0xFFFFFFFE (halfword), 0 gives 0xFFFFFFFC (word).
  emit_shift_ri32(code, SHIFT_SHL, thumb_bit, 1);
  emit_alu_ri32(code, ALU_OR, thumb_bit, 0xFFFFFFFC);
  emit_alu_rr32(code, ALU_AND, target, thumb_bit);
  emit_store32(code, RBX, GUEST_PC, target);
}

void emit_interworking_return(TranslatorState& state) {
  CodeBuffer& code = state.code;
  const bool thumb_function = state.thumb != 0;
  // The common case keeps the instruction set; `thumb` is written only on a change.
  const std::uint32_t same_mask = thumb_function ? 0xFFFFFFFE : 0xFFFFFFFC;
  const std::uint32_t other_mask = thumb_function ? 0xFFFFFFFC : 0xFFFFFFFE;
  emit_mov_rr32(code, RCX, RAX);
  emit_test_ri32(code, RAX, 1);
  // The zero flag means bit 0 is clear, which is a change for a Thumb function but not for an ARM
  // one.
  const std::size_t change = emit_jcc_rel32(code, thumb_function ? CC_E : CC_NE);
  emit_alu_ri32(code, ALU_AND, RCX, same_mask);
  emit_store32(code, RBX, GUEST_PC, RCX);
  emit_return_jump(state);
  patch_rel32(code, change, code.size());
  emit_mov_mi8(code, RBX, THUMB, thumb_function ? 0 : 1);
  emit_alu_ri32(code, ALU_AND, RCX, other_mask);
  emit_store32(code, RBX, GUEST_PC, RCX);
  emit_return_jump(state);
}

}  // namespace velmor::aot::compiler_x64

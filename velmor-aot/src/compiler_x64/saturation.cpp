/*
 * Emits x64 code that narrows a signed 64-bit value to 32 bits or fewer and records in the sticky
 * q byte that the value did not fit. Both emitters pick a scratch register that differs from the
 * destination, and the source must not be that scratch. The q byte is only ever set to 1 here, so
 * an earlier saturation stays recorded.
 */
#include "velmor-aot/src/compiler_x64/saturation.hpp"

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

Reg scratch_for(Reg destination) {
  return destination == R10 ? R11 : R10;
}

// mov destination, source unless they are one register.
void emit_low_word(CodeBuffer& code, Reg destination, Reg source) {
  if (destination != source) emit_mov_rr32(code, destination, source);
}

}  // namespace

// Width 8 gives the bounds 127 and -128 when signed, 255 and 0 when unsigned. Both comparisons
// read the whole source before the low word is moved, so destination and source may be one
// register.
void emit_saturate(TranslatorState& state, Reg destination, Reg source, std::uint32_t width,
                   bool is_unsigned) {
  CodeBuffer& code = state.code;
  const Reg scratch = scratch_for(destination);
  const std::int64_t max =
      is_unsigned ? (std::int64_t{1} << width) - 1 : (std::int64_t{1} << (width - 1)) - 1;
  const std::int64_t min = is_unsigned ? 0 : -(std::int64_t{1} << (width - 1));

  // Past `bound` in the direction `within` fails: q = 1, destination = bound, on to the end.
  const auto clamp_at = [&](std::int64_t bound, Cond within) {
    // The bound goes through a register because a 64-bit cmp sign-extends its 32-bit immediate,
    // which could not express 0xFFFFFFFF.
    emit_mov_ri64(code, scratch, static_cast<std::uint64_t>(bound));
    emit_alu_rr64(code, ALU_CMP, source, scratch);
    const std::size_t inside = emit_jcc_rel32(code, within);
    emit_mov_mi8(code, RBX, STICKY_Q, 1);
    emit_mov_ri32(code, destination, static_cast<std::uint32_t>(bound));
    const std::size_t done = emit_jmp_rel32(code);
    patch_rel32(code, inside, code.size());
    return done;
  };
  const std::size_t done_high = clamp_at(max, CC_LE);
  const std::size_t done_low = clamp_at(min, CC_GE);
  emit_low_word(code, destination, source);
  patch_rel32(code, done_high, code.size());
  patch_rel32(code, done_low, code.size());
}

void emit_accumulate_check(TranslatorState& state, Reg destination, Reg source) {
  CodeBuffer& code = state.code;
  const Reg scratch = scratch_for(destination);
  // A sum fits when sign-extending its low half gives it back. 0x80000000 becomes
  // 0xFFFFFFFF80000000, which differs, so q is set.
  emit_movsxd(code, scratch, source);
  emit_alu_rr64(code, ALU_CMP, scratch, source);
  // Over the 4-byte mov byte [rbx + q], 1.
  emit_jcc_rel8(code, CC_E, 4);
  emit_mov_mi8(code, RBX, STICKY_Q, 1);
  emit_low_word(code, destination, source);
}

}  // namespace velmor::aot::compiler_x64

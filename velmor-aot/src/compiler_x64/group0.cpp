/*
 * Sorts an ARM word of group 000 by its fixed bits and hands it to the translator of its family,
 * or to the interpreter when none fits. The tests narrow step by step, so their order counts.
 */
#include "velmor-aot/src/compiler_x64/group0.hpp"

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/data_processing.hpp"
#include "velmor-aot/src/compiler_x64/extra_transfers.hpp"
#include "velmor-aot/src/compiler_x64/multiplies.hpp"
#include "velmor-aot/src/compiler_x64/status_misc.hpp"

namespace velmor::aot::compiler_x64 {

bool translate_arm_group0(TranslatorState& state, std::uint32_t address, std::uint32_t word) {
  if ((word & 0x90) == 0x90) {
    // Bits 7 and 4 set: by bits 6-5, then bit 24.
    if ((word & 0x60) != 0) return translate_arm_extra_transfer(state, address, word);
    if ((word & (1u << 24)) != 0) return translate_arm_swap_exclusive(state, address, word);
    return translate_arm_multiply(state, address, word);
  }
  // Opcodes 8 to 11 with S clear: comparisons without a result, whose encodings hold the status
  // and miscellaneous instructions instead.
  const bool status_space = ((word >> 23) & 3) == 0b10 && (word & (1u << 20)) == 0;
  if (!status_space) return translate_arm_data_processing(state, address, word);
  // Bit 4 is clear here, as words with both bits set have already left above.
  if ((word & 0x80) != 0) return translate_arm_halfword_multiply(state, address, word);
  switch ((word >> 4) & 0xF) {
    case 0b0000:
      return translate_arm_status(state, address, word);
    case 0b0001:
      // Bits 22-21 tell the two apart: 0xE16FxF1x has 3 there and is CLZ, 0xE12FFF1E has 1 and is
      // BX.
      if (((word >> 21) & 3) == 3) return translate_arm_clz(state, address, word);
      return translate_arm_bx(state, address, word);
    case 0b0011:
      return translate_arm_blx_register(state, address, word);
    case 0b0101:
      return translate_arm_saturating(state, address, word);
    default:
      // BXJ, BKPT and the rest of the space.
      emit_interpreter_fallback(state, address, word);
      return true;
  }
}

}  // namespace velmor::aot::compiler_x64

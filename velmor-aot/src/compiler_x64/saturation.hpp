// The Q-flag emitters the multiplies, the saturating arithmetic and the media instructions share:
// a clamp to a signed or unsigned width, and the overflow test of a 64-bit sum kept in 32 bits.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// `destination` (32-bit) = the signed 64-bit value in `source` clamped to `width` bits, signed
// or unsigned; q = 1 only when it clamps. Changes r10, or r11 when the destination is r10.
void emit_saturate(TranslatorState& state, x64::Reg destination, x64::Reg source,
                   std::uint32_t width, bool is_unsigned);

// `destination` = the low 32 bits of the signed 64-bit sum in `source`; q = 1 when the sum does
// not fit in 32 signed bits. Changes the same scratch register as emit_saturate.
void emit_accumulate_check(TranslatorState& state, x64::Reg destination, x64::Reg source);

}  // namespace velmor::aot::compiler_x64

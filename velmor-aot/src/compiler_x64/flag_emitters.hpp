// The emitters the ARM and Thumb translators share for guest flags and writes of r15: N Z C V
// after an addition or subtraction, N Z of a logical operation, the interworking write of r15
// and the interworking function return.
#pragma once

#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/x64/registers.hpp"

namespace velmor::aot::compiler_x64 {

// Neither emits anything when the state's dead flags hold every flag it would write.
// Right after the x86 operation whose result is the guest result; with `subtract`, C is the
// inverted borrow. Replaces all four flags of r15d.
void emit_flags_nzcv(TranslatorState& state, bool subtract);
// Right after an x86 operation that set SF and ZF from the guest result. With `with_carry`, C
// becomes bit 0 of `carry`; V (and without carry C) stays.
void emit_flags_nz(TranslatorState& state, bool with_carry, x64::Reg carry);
// r15 and `thumb` from `value` (bit 0 the Thumb bit); the caller then jumps to the dispatch.
void emit_interworking_write(TranslatorState& state, x64::Reg value);
// Leaves the function to the address in eax, `thumb` from its bit 0.
void emit_interworking_return(TranslatorState& state);

}  // namespace velmor::aot::compiler_x64

// VFP data processing in ARM state as scalar SSE on the guest's register file, under the guest's
// MXCSR: the nine two-operand operations, VMOV, VABS, VNEG and VSQRT, the comparisons and the
// conversions; short vectors through the arithmetic callback when the option asks for them.
#pragma once

#include <cstdint>

#include "velmor-aot/src/compiler_x64/translator_state.hpp"

namespace velmor::aot::compiler_x64 {

// Operation numbers: 0 VMLA, 1 VMLS, 2 VNMLS, 3 VNMLA, 4 VMUL, 5 VNMUL, 6 VADD, 7 VSUB, 8 VDIV,
// 9 VMOV, 10 VABS, 11 VNEG, 12 VSQRT. Registers are single numbers, or double numbers with
// `is_double`.
void emit_vfp_binary_op(TranslatorState& state, std::uint32_t op, std::uint32_t d, std::uint32_t n,
                        std::uint32_t m, bool is_double);
void emit_vfp_unary_op(TranslatorState& state, std::uint32_t op, std::uint32_t d, std::uint32_t m,
                       bool is_double);

// A coprocessor data-processing instruction (bits 27-24 = 1110, bit 4 clear) of coprocessor 10
// or 11; what is not compiled runs in the interpreter. Execution always goes on.
void translate_vfp_data_processing(TranslatorState& state, std::uint32_t address,
                                   std::uint32_t word);

}  // namespace velmor::aot::compiler_x64
